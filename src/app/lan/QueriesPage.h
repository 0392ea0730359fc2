#pragma once
// The group "记录管理" and the face query: list what the terminal holds, then fetch each picture into the
// working folder and show it in imgRecImg.
#include <QString>

#include <cstddef>
#include <memory>

#include "app/Page.h"

class TQueriesPage : public TPage {
public:
    TQueriesPage(Ui::TfrmFaceOpenDemo& form, TConsole& console, QObject* parent);

private:
    void BitBtn43Click();
    void BitBtn77Click();
    void BitBtn44Click();
    void BitBtn66Click();
    void BitBtn62Click();
    // A record or face list on its way to the log and then to the working folder, one picture at a time.
    struct TListingPass;
    void QueryRecords(const QString& name, bool icCards);
    void ShowListing(std::shared_ptr<TListingPass> pass);
    void DownloadNext(std::shared_ptr<TListingPass> pass, size_t index);
};
