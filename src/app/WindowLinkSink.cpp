// The window's side of the TCP link: Memo1, the message boxes, the reconnect timer and the two buttons.
#include "app/WindowLinkSink.h"

#include <QTimer>

#include "app/DialogService.h"
#include "app/FaceOpenDemo.h"
#include "ui_FaceOpenDemo.h"

// Only a reference is kept, so the window must outlive the sink.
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

// Starting a timer that already runs restarts its interval. The teardown sets tmrTcpLink to null
// once the link page has stopped, so no call may arrive after that.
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
