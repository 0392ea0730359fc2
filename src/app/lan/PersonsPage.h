#pragma once
// The group "人员管理": persons, their face photos, daily time slots and validity period.
#include <QString>

#include <cstddef>
#include <memory>

#include "app/Page.h"

class TPersonsPage : public TPage {
public:
    TPersonsPage(Ui::TfrmFaceOpenDemo& form, TConsole& console, QObject* parent);

private:
    void BitBtn29Click();
    void BitBtn79Click();
    void BitBtn30Click();
    void BitBtn31Click();
    void BitBtn69Click();
    void BitBtn47Click();
    void BitBtn32Click();
    void BitBtn80Click();
    void BitBtn34Click();
    void BitBtn33Click();
    void BitBtn70Click();
    void BitBtn71Click();
    void BitBtn72Click();
    void BitBtn73Click();
};
