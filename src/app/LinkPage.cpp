/*
 * Joins the hidden page's controls to a TCP link that the page owns. Clicks go down as calls on
 * the link, and the link's signals come back to fill Memo1, open message boxes and switch the
 * connect and disconnect buttons. Stop destroys the link while the page may live on, so the click
 * handlers and ReconnectTimer check for it first.
 */
#include "app/LinkPage.h"

#include <QPlainTextEdit>
#include <QPushButton>

#include "app/DialogService.h"
#include "link/TcpLink.h"
#include "ui_FaceOpenDemo.h"

TLinkPage::TLinkPage(Ui::TfrmFaceOpenDemo& form, TConsole& console, const vantor::TLinkSettings& settings,
                     QObject* parent)
    : TPage(form, console, parent), IdTCPClient1(std::make_unique<vantor::TTcpLink>(settings)) {
    using vantor::TTcpLink;
    IdTCPClient1->SetActivityHook(console_.ActivityHook());
    ui->BitBtn23->setEnabled(false);
    // Direct calls on the GUI thread: a keep-alive message holds its worker until the box is closed.
    connect(IdTCPClient1.get(), &TTcpLink::logLine, this, &TLinkPage::LogLine);
    connect(IdTCPClient1.get(), &TTcpLink::messageToShow, this, &TLinkPage::MessageToShow);
    connect(IdTCPClient1.get(), &TTcpLink::errorToShow, this, &TLinkPage::ErrorToShow);
    connect(IdTCPClient1.get(), &TTcpLink::buttonsChanged, this, &TLinkPage::ButtonsChanged);
    On(ui->BitBtn20, &TLinkPage::BitBtn20Click);
    On(ui->BitBtn22, &TLinkPage::BitBtn22Click);
    On(ui->BitBtn23, &TLinkPage::BitBtn23Click);
    On(ui->BitBtn26, &TLinkPage::BitBtn26Click);
}

// Ends the link while the page is still whole, before its members and base class are taken down.
TLinkPage::~TLinkPage() {
    Stop();
}

// The timer belongs to the link, so a pointer obtained here must not be used after Stop.
const QTimer* TLinkPage::ReconnectTimer() const {
    return IdTCPClient1 ? &IdTCPClient1->ReconnectTimer() : nullptr;
}

void TLinkPage::Stop() {
    // On an already empty pointer this does nothing, so Stop may be called at teardown and again
    // by the destructor. The pointer is null before the link's destructor runs, so a click handler
    // entered meanwhile does nothing.
    IdTCPClient1.reset();  // its reconnect timer with it
}

void TLinkPage::LogLine(const std::string& line) {
    ui->Memo1->appendPlainText(QString::fromStdString(line));
}
// The box's parent comes from the console, since the page itself is not a widget.
void TLinkPage::MessageToShow(const std::string& text) {
    Dialogs().ShowMessage(console_.DialogParent(), QString::fromStdString(text));
}
void TLinkPage::ErrorToShow(const std::string& text) {
    Dialogs().ShowError(console_.DialogParent(), QString::fromStdString(text));
}
void TLinkPage::ButtonsChanged(bool connectEnabled, bool disconnectEnabled) {
    ui->BitBtn22->setEnabled(connectEnabled);
    ui->BitBtn23->setEnabled(disconnectEnabled);
}

void TLinkPage::BitBtn20Click() {
    if (IdTCPClient1) IdTCPClient1->SendTestRecord();
}
void TLinkPage::BitBtn22Click() {
    if (IdTCPClient1) IdTCPClient1->Connect();
}
void TLinkPage::BitBtn23Click() {
    if (IdTCPClient1) IdTCPClient1->Disconnect();
}
// Edit6 is read at the moment of the press, and only if the link still exists.
void TLinkPage::BitBtn26Click() {
    if (IdTCPClient1) IdTCPClient1->CreateClients(TConsole::Text(ui->Edit6));
}
