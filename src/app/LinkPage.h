#pragma once
// The hidden page's TCP link: its buttons, and Memo1, the message boxes and the two buttons as the link's
// signals reach them.
#include <memory>
#include <string>

#include "app/Page.h"
#include "link/LinkSettings.h"

class QTimer;
namespace vantor {
class TTcpLink;
}

class TLinkPage : public TPage {
public:
    // The link is made with `settings`, which belong to the window and outlive the page.
    TLinkPage(Ui::TfrmFaceOpenDemo& form, TConsole& console, const vantor::TLinkSettings& settings,
              QObject* parent);
    ~TLinkPage() override;

    // The link's reconnect timer; null once the link has gone.
    const QTimer* ReconnectTimer() const;
    // Stops the link's threads and its timer; for the window's teardown.
    void Stop();

private:
    void LogLine(const std::string& line);
    void MessageToShow(const std::string& text);
    void ErrorToShow(const std::string& text);
    void ButtonsChanged(bool connectEnabled, bool disconnectEnabled);
    void BitBtn20Click();
    void BitBtn22Click();
    void BitBtn23Click();
    void BitBtn26Click();
    std::unique_ptr<vantor::TTcpLink> IdTCPClient1;
};
