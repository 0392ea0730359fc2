// The hidden page's TCP link: its buttons and its reconnect timer (its window side: WindowLinkSink.cpp).
#include <QTimer>

#include "app/FaceOpenDemo.h"
#include "app/WindowLinkSink.h"
#include "link/TcpLink.h"
#include "ui_FaceOpenDemo.h"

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
