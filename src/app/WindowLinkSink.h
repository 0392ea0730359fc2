#pragma once
// The window as the TCP link sees it; every call but Post arrives on the GUI thread.
#include <functional>
#include <string>

#include "link/TcpLink.h"

class TfrmFaceOpenDemo;

class TWindowLinkSink : public vantor::TLinkSink {
public:
    explicit TWindowLinkSink(TfrmFaceOpenDemo& w);
    QObject* Context() override;
    void Memo1Append(const std::string& line) override;
    void ShowMessage(const std::string& text) override;
    void ShowError(const std::string& text) override;
    void SetTcpLinkTimer(bool enabled) override;
    void SetLinkButtons(bool connectEnabled, bool disconnectEnabled) override;

private:
    TfrmFaceOpenDemo& w_;
};
