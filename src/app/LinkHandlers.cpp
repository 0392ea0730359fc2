// The hidden page's TCP link: its buttons, its reconnect timer and Memo1.
#include <QMetaObject>
#include <QTimer>

#include "app/DialogService.h"
#include "app/FaceOpenDemo.h"
#include "cloudpage/CloudPage.h"
#include "app/WindowLinkSink.h"
#include "link/TcpLink.h"
#include "listener/CallbackListener.h"
#include "listener/PrintHandOff.h"
#include "ui_FaceOpenDemo.h"

TWindowLinkSink::TWindowLinkSink(TfrmFaceOpenDemo& w) : w_(w) {}

void TWindowLinkSink::Post(std::function<void()> task) {
    QMetaObject::invokeMethod(&w_, std::move(task), Qt::QueuedConnection);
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
    vantor::TLinkSettings settings;
    settings.Host = IdTCPClient1Settings.Host;
    settings.Port = IdTCPClient1Settings.Port;
    IdTCPClient1 = std::make_unique<vantor::TTcpLink>(*linkSink_, settings);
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

void TfrmFaceOpenDemo::StopBackgroundWork() {
    // Each of these stops its threads and waits for them; none waits on the GUI thread.
    cloudPage.reset();
    IdTCPClient1.reset();
    if (IdHTTPServer1) IdHTTPServer1->Stop();
    IdHTTPServer1.reset();
    listenerSink_.reset();
    tmrTcpLink->stop();
}
