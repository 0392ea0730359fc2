#pragma once
// The TCP push link of the hidden page: IdTCPClient1, its receive thread, the reconnect step, the extra
// test clients and the test record. The window owns one TTcpLink and forwards its buttons and its timer.
//
// Wiring in TfrmFaceOpenDemo (GUI thread; texts are UTF-8, convert at the window's edge):
//
//   The window's TWindowLinkSink (app/LinkHandlers.cpp) implements TLinkSink:
//     Context()                the window itself: the link's GUI hand-offs run their steps on its thread
//     Memo1Append(line)        Memo1->appendPlainText(QString::fromStdString(line));
//     ShowMessage(text)        the dialog service's information box with `text`: "setsockopt KeepAlive
//                              Error!" or "WSAIoctl KeepAlive Error!"
//     ShowError(text)          the dialog service's standard error box with `text` (a connect error of
//                              "connect" or of "Create Clients", or "'<Edit6 text>' 不是有效的整数值")
//     SetTcpLinkTimer(on)      on ? tmrTcpLink->start() : tmrTcpLink->stop();
//     SetLinkButtons(c, d)     BitBtn22->setEnabled(c); BitBtn23->setEnabled(d);
//
//   tmrTcpLink: a QTimer, interval TTcpLink::kReconnectIntervalMs (2000), not started at creation, its
//   timeout connected to tmrTcpLinkTimer, which calls link->TimerTick().
//   BitBtn22Click ("connect")        link->Connect();
//   BitBtn23Click ("disconnect")     link->Disconnect();
//   BitBtn26Click ("Create Clients") link->CreateClients(Edit6->text().toStdString());
//   BitBtn20Click ("测试发送记录")    link->SendTestRecord();
//   BitBtn21 ("开启WEB服务") has no handler. BitBtn23 starts disabled.
//
//   Lines the link appends to Memo1: "<deviceKey> <personGuid> <showTime>" for each record frame,
//   "准备重连..." at each reconnect attempt and, when an attempt fails, the error's text on its own line.
//
//   Create the link after the sink can take calls and destroy it before the window's controls (the
//   window's teardown, StopBackgroundWork, does): its destructor stops the receive thread and every worker
//   (stop flag, close, wait), drops every step still queued for the GUI thread and makes no sink call.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/Activity.h"
#include "link/LinkSettings.h"
#include "link/TcpConnection.h"

class QObject;

namespace vantor {

// What the link needs from the window.
class TLinkSink {
public:
    virtual ~TLinkSink() = default;
    // The object on whose thread the calls below are made (the window); it outlives the link.
    virtual QObject* Context() = 0;
    // Called on the GUI thread only.
    virtual void Memo1Append(const std::string& line) = 0;
    virtual void ShowMessage(const std::string& text) = 0;  // modal; the worker waits until it is closed
    virtual void ShowError(const std::string& text) = 0;    // the standard error box
    virtual void SetTcpLinkTimer(bool enabled) = 0;
    virtual void SetLinkButtons(bool connectEnabled, bool disconnectEnabled) = 0;
};

class TTcpLink {
public:
    static constexpr int kReconnectIntervalMs = 2000;
    static constexpr const char* kReconnecting = "准备重连...";

    explicit TTcpLink(TLinkSink& sink, TLinkSettings settings = {});
    ~TTcpLink();
    TTcpLink(const TTcpLink&) = delete;
    TTcpLink& operator=(const TTcpLink&) = delete;

    // "connect": connects IdTCPClient1 off the GUI thread (keep-alive set-up and hello on the new
    // connection), then starts the receive thread. "connect" is disabled and "disconnect" enabled while it
    // runs; a failure shows the error box and restores the buttons.
    void Connect();
    // "disconnect": stops the receive thread (stop flag, close; no wait), drops a connect or reconnect in
    // flight and a pending reconnect, and returns to the idle buttons.
    void Disconnect();
    // tmrTcpLink's tick: the reconnect step.
    void TimerTick();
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

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantor
