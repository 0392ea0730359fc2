#pragma once
// The LAN page's connection button and device administration groups: password, network, clock, recognition
// parameters and mode, screen, logo, callbacks, door and serial number.
#include <vector>

#include "app/Page.h"

class TDevicePage : public TPage {
public:
    TDevicePage(Ui::TfrmFaceOpenDemo& form, TConsole& console, QObject* parent);

    // The identify-mode dialog's button lands here.
    void SetIdentifyModel(const std::vector<int>& values);

private:
    void BitBtn48Click();
    void BitBtn41Click();
    void BitBtn63Click();
    void BitBtn68Click();
    void BitBtn67Click();
    void BitBtn81Click();
    void BitBtn38Click();
    void BitBtn35Click();
    void BitBtn45Click();
    void BitBtn36Click();
    void btnClearLogoClick();
    void BitBtn37Click();
    void BitBtn78Click();
    void BitBtn40Click();
    void BitBtn39Click();
    void BitBtn64Click();
    void BitBtn65Click();
    void BitBtn74Click();
    void BitBtn75Click();
    void BitBtn76Click();
    void BitBtn42Click();
};
