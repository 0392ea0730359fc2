// The hidden page's TCP link: its buttons, its reconnect timer, and the window as the link sees it (Memo1,
// the message boxes, the timer and the two buttons; every call but Post arrives on the GUI thread).
#include <QTimer>

#include "app/DialogService.h"
#include "app/FaceOpenDemo.h"
#include "link/TcpLink.h"
#include "ui_FaceOpenDemo.h"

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

TWindowLinkSink::TWindowLinkSink(TfrmFaceOpenDemo& w) : w_(w) {}

QObject* TWindowLinkSink::Context() {
    return &w_;
}

void TWindowLinkSink::Memo1Append(const std::string& line) {
    w_.ui->Memo1->appendPlainText(QString::fromStdString(line));
}

void TWindowLinkSink::ShowMessage(const std::string& text) {
    Dialogs().ShowMessage(&w_, QString::fromStdString(text));
}

void TWindowLinkSink::ShowError(const std::string& text) {
    Dialogs().ShowError(&w_, QString::fromStdString(text));
}

void TWindowLinkSink::SetTcpLinkTimer(bool enabled) {
    if (enabled)
        w_.tmrTcpLink->start();
    else
        w_.tmrTcpLink->stop();
}

void TWindowLinkSink::SetLinkButtons(bool connectEnabled, bool disconnectEnabled) {
    w_.ui->BitBtn22->setEnabled(connectEnabled);
    w_.ui->BitBtn23->setEnabled(disconnectEnabled);
}

void TfrmFaceOpenDemo::ConnectLinkHandlers() {
    linkSink_ = std::make_unique<TWindowLinkSink>(*this);
    IdTCPClient1 = std::make_unique<vantor::TTcpLink>(*linkSink_, IdTCPClient1Settings);
    IdTCPClient1->SetActivityHook(ActivityHook());
    ui->BitBtn23->setEnabled(false);
    connect(tmrTcpLink, &QTimer::timeout, this, &TfrmFaceOpenDemo::tmrTcpLinkTimer);
    connect(ui->BitBtn20, &QAbstractButton::clicked, this, &TfrmFaceOpenDemo::BitBtn20Click);
    connect(ui->BitBtn22, &QAbstractButton::clicked, this, &TfrmFaceOpenDemo::BitBtn22Click);
    connect(ui->BitBtn23, &QAbstractButton::clicked, this, &TfrmFaceOpenDemo::BitBtn23Click);
    connect(ui->BitBtn26, &QAbstractButton::clicked, this, &TfrmFaceOpenDemo::BitBtn26Click);
}

void TfrmFaceOpenDemo::tmrTcpLinkTimer() {
    IdTCPClient1->TimerTick();
}
void TfrmFaceOpenDemo::BitBtn20Click() {
    IdTCPClient1->SendTestRecord();
}
void TfrmFaceOpenDemo::BitBtn22Click() {
    IdTCPClient1->Connect();
}
void TfrmFaceOpenDemo::BitBtn23Click() {
    IdTCPClient1->Disconnect();
}
void TfrmFaceOpenDemo::BitBtn26Click() {
    IdTCPClient1->CreateClients(Text(ui->Edit6));
}
