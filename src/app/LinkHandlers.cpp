// The hidden page's TCP link: its buttons, and the window as the link's signals reach it (Memo1, the
// message boxes and the two buttons).
#include "app/DialogService.h"
#include "app/FaceOpenDemo.h"
#include "link/TcpLink.h"
#include "ui_FaceOpenDemo.h"

// Makes the link and wires it both ways: its signals to the window's handlers, the four buttons to
// calls on it. It has to run before any of those buttons can be pressed, because the click
// handlers use IdTCPClient1 without checking it.
void TfrmFaceOpenDemo::ConnectLinkHandlers() {
    using vantor::TTcpLink;
    IdTCPClient1 = std::make_unique<TTcpLink>(IdTCPClient1Settings);
    IdTCPClient1->SetActivityHook(ActivityHook());
    // Points into the link object, so it is valid only while IdTCPClient1 holds this link.
    tmrTcpLink = &IdTCPClient1->ReconnectTimer();
    // There is nothing to disconnect yet; from here on buttonsChanged sets the state of both
    // buttons.
    ui->BitBtn23->setEnabled(false);
    // Direct calls on the GUI thread: a keep-alive message holds its worker until the box is closed.
    connect(IdTCPClient1.get(), &TTcpLink::logLine, this, &TfrmFaceOpenDemo::IdTCPClient1LogLine);
    connect(IdTCPClient1.get(), &TTcpLink::messageToShow, this, &TfrmFaceOpenDemo::IdTCPClient1MessageToShow);
    connect(IdTCPClient1.get(), &TTcpLink::errorToShow, this, &TfrmFaceOpenDemo::IdTCPClient1ErrorToShow);
    connect(IdTCPClient1.get(), &TTcpLink::buttonsChanged, this,
            &TfrmFaceOpenDemo::IdTCPClient1ButtonsChanged);
    connect(ui->BitBtn20, &QAbstractButton::clicked, this, &TfrmFaceOpenDemo::BitBtn20Click);
    connect(ui->BitBtn22, &QAbstractButton::clicked, this, &TfrmFaceOpenDemo::BitBtn22Click);
    connect(ui->BitBtn23, &QAbstractButton::clicked, this, &TfrmFaceOpenDemo::BitBtn23Click);
    connect(ui->BitBtn26, &QAbstractButton::clicked, this, &TfrmFaceOpenDemo::BitBtn26Click);
}

void TfrmFaceOpenDemo::IdTCPClient1LogLine(const std::string& line) {
    ui->Memo1->appendPlainText(QString::fromStdString(line));
}
// The standard service runs the box modally, so this returns, and the signal's sender goes on,
// only after the user closes it.
void TfrmFaceOpenDemo::IdTCPClient1MessageToShow(const std::string& text) {
    Dialogs().ShowMessage(this, QString::fromStdString(text));
}
void TfrmFaceOpenDemo::IdTCPClient1ErrorToShow(const std::string& text) {
    Dialogs().ShowError(this, QString::fromStdString(text));
}
// The link decides both states, so the click handlers leave the buttons alone.
void TfrmFaceOpenDemo::IdTCPClient1ButtonsChanged(bool connectEnabled, bool disconnectEnabled) {
    ui->BitBtn22->setEnabled(connectEnabled);
    ui->BitBtn23->setEnabled(disconnectEnabled);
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
// Edit6 is read at each press, so an edited value counts from the next press on.
void TfrmFaceOpenDemo::BitBtn26Click() {
    IdTCPClient1->CreateClients(Text(ui->Edit6));
}
