#pragma once
// The TCP push link of the hidden page: IdTCPClient1, its receive thread, the reconnect step with its timer
// tmrTcpLink, the extra test clients and the test record. The window owns one TTcpLink, forwards its
// buttons to it and connects to its signals.
//
// Wiring in TfrmFaceOpenDemo (GUI thread; texts are UTF-8, convert at the window's edge):
//
//   logLine(line)              Memo1->appendPlainText(QString::fromStdString(line));
//   messageToShow(text)        the dialog service's information box with `text`: "setsockopt KeepAlive
//                              Error!" or "WSAIoctl KeepAlive Error!"
//   errorToShow(text)          the dialog service's standard error box with `text` (a connect error of
//                              "connect" or of "Create Clients", or "'<Edit6 text>' 不是有效的整数值")
//   buttonsChanged(c, d)       BitBtn22->setEnabled(c); BitBtn23->setEnabled(d);
//
//   BitBtn22Click ("connect")        link->Connect();
//   BitBtn23Click ("disconnect")     link->Disconnect();
//   BitBtn26Click ("Create Clients") link->CreateClients(Edit6->text().toStdString());
//   BitBtn20Click ("测试发送记录")    link->SendTestRecord();
//   BitBtn21 ("开启WEB服务") has no handler. BitBtn23 starts disabled.
//
//   Lines the link logs: "<deviceKey> <personGuid> <showTime>" for each record frame, "准备重连..." at each
//   reconnect attempt and, when an attempt fails, the error's text on its own line.
//
//   Every signal is emitted on the GUI thread the link is made on: within a button's call, at the timer's
//   tick or in a step a worker hands over. Connect them directly (the default from the GUI thread): a
//   worker that asked for messageToShow waits until the connected slot returns, so a modal box holds the
//   connection's set-up until it is closed.
//
//   Destroy the link before the window's controls (the window's teardown, StopBackgroundWork, does): its
//   destructor stops the timer, the receive thread and every worker (stop flag, close, wait), drops every
//   step still queued for the GUI thread and emits nothing.
#include <QObject>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/Activity.h"
#include "link/LinkSettings.h"
#include "link/TcpConnection.h"

class QTimer;

namespace vantor {

class TTcpLink : public QObject {
    Q_OBJECT
public:
    static constexpr int kReconnectIntervalMs = 2000;
    static constexpr const char* kReconnecting = "准备重连...";

    // Make it on the GUI thread: its timer and its signals live there.
    explicit TTcpLink(TLinkSettings settings = {}, QObject* parent = nullptr);
    ~TTcpLink() override;

    // "connect": connects IdTCPClient1 off the GUI thread (keep-alive set-up and hello on the new
    // connection), then starts the receive thread. "connect" is disabled and "disconnect" enabled while it
    // runs; a failure shows the error box and restores the buttons.
    void Connect();
    // "disconnect": stops the receive thread (stop flag, close; no wait), drops a connect or reconnect in
    // flight and a pending reconnect, and returns to the idle buttons.
    void Disconnect();
    // "Create Clients": N + 1 more connections to ExtraHost:ExtraPort, one after the other, off the GUI
    // thread; none for a negative N; the error box for a text that is not an integer.
    void CreateClients(const std::string& edit6Text);
    // "测试发送记录": posts the sample record off the GUI thread; shows nothing, whatever happens.
    void SendTestRecord();

    // For the activity view; set before the first button. Called on the link's worker and receive threads,
    // possibly on two at once, source "TCP", target "host:port": a connect ("成功" or the error text, timed),
    // each frame sent (request: the bytes sent, line end included; timed) or received (reply: the line read,
    // without its line end) and a break of the link (the error text).
    void SetActivityHook(TActivityHook hook);

    // Observers, GUI thread.
    bool Linked() const;                 // a receive thread reads IdTCPClient1
    std::size_t ExtraClients() const;    // connections made by "Create Clients" so far
    std::size_t WorkersRunning() const;  // receive threads and connect/record workers not yet ended
    std::optional<TTcpConnection::TKeepAlive> LinkKeepAlive() const;  // read back from IdTCPClient1
    // tmrTcpLink: interval kReconnectIntervalMs, started when the link breaks or a reconnect fails, stopped
    // by its own tick and by "disconnect". Its tick is the reconnect step.
    const QTimer& ReconnectTimer() const;

signals:
    void logLine(const std::string& line);
    void messageToShow(const std::string& text);  // modal: the worker that asked waits for the slot's return
    void errorToShow(const std::string& text);
    void buttonsChanged(bool connectEnabled, bool disconnectEnabled);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantor
