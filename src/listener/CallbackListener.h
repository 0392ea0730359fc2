#pragma once
// The callback listener: a small HTTP server to which terminals post recognition events (/attendance),
// heartbeats (/heartbeat) and photo registrations (/imgreg). Each event becomes one entry of the log, printed
// on the GUI thread through the owner's TPrintSink; the terminal gets a short reply.
//
// An asynchronous server: one I/O context run by a pool of two threads, a session object per connection, one
// request per connection. The session reads the request within the bounds and time-outs, lets DecideCallback
// (CallbackDecision.h) decide the reply and the entry, and carries that out. A recognition event is answered
// only after its entry is printed (the print's outcome comes back to the session; no thread waits for it); a
// heartbeat or registration is answered at once and its line follows. With an OnEntry hook every reply
// also waits until the hook's owner says the entry is kept, the same way.
//
// In the window (ListenerPage.cpp): the first press of the start button makes listenerPrints_, the GUI
// hand-off the entries go through, and IdHTTPServer1 printing into the log through it. Then, while not
// Active():
//
//     std::string error;
//     if (!IdHTTPServer1->Start(port, error)) { standard error box with error; caption stays; return; }
//     print vantor::ListenerStartedLine(vantor::NowLocal(), port); switch the caption;
//
// and while Active(): IdHTTPServer1->Stop(), then switch the caption. Window teardown (StopBackgroundWork)
// stops and drops the listener before the hand-off: from then on no listener thread posts, and prints
// still queued are dropped with the hand-off. Start and Stop belong to the GUI thread; neither waits for the
// GUI thread, so neither can hang.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Activity.h"
#include "core/GuiHandOff.h"
#include "core/TimeConv.h"
#include "listener/CallbackDecision.h"
#include "listener/RequestLimits.h"
#include "core/ShowTime.h"

namespace vantor {

// Bounds that keep a misbehaving peer from holding descriptors or memory. An idle connection costs a
// socket and a few hundred bytes, so thousands of peers that connect and send nothing do not hold back a
// terminal's callback.
struct TListenerLimits : TRequestLimits {
    std::chrono::milliseconds headerTimeout{10000};   // from accept to the end of the header
    std::chrono::milliseconds requestTimeout{30000};  // from accept to the end of the body
    std::chrono::milliseconds writeTimeout{10000};    // for the reply
    // Open connections. At the bound the one that has been quiet longest without a whole request is closed
    // to make room; only while every connection has a whole request do further ones wait in the accept
    // queue.
    unsigned maxConnections = 4096;
    unsigned maxPendingPrints = 65536;  // lines handed to the GUI thread and not printed yet
};

// How the listener's entries reach the log. `post` is called on a listener thread and must return at once:
// it runs the step later on the printing thread, in the order given. A step it drops unrun is destroyed,
// which tells the listener that its entry will not print. `print` prints one entry; the step calls it.
struct TPrintSink {
    using TStep = std::function<void()>;
    using TPrint = std::function<void(const TCallbackEntry& entry)>;
    std::function<void(TStep step)> post;
    TPrint print;

    // Prints on `gui`'s thread; steps still queued when `gui` is abandoned (or its context goes) are
    // dropped. `gui` must outlive the listener.
    static TPrintSink Queued(TGuiHandOff& gui, TPrint print);
    // Prints at once on the listener's thread: for a program without a GUI thread.
    static TPrintSink Direct(TPrint print);
};

class TCallbackListener {
public:
    using TShowTimeText = vantor::TShowTimeText;

    explicit TCallbackListener(TPrintSink sink, TListenerLimits limits = {},
                               TShowTimeText showTime = RegionalDateTimeText);
    ~TCallbackListener();  // stops
    TCallbackListener(const TCallbackListener&) = delete;
    TCallbackListener& operator=(const TCallbackListener&) = delete;

    // Listens on `port` on every local IPv4 address and, where the system has IPv6, every IPv6 address;
    // port 0 picks a free one (see Port()). On failure returns false with a readable reason in `error`,
    // for example "Cannot listen on port 9901: Address already in use".
    bool Start(unsigned short port, std::string& error);
    // The same on one local address only (IPv4 or IPv6 text).
    bool Start(const std::string& address, unsigned short port, std::string& error);

    // Called on a listener thread, possibly on two at once, for every request the listener answered, once
    // the reply is written: source "回调", the peer's "address:port", the time from the request's first byte
    // to the written reply, "成功" for a 200 or else the status ("404 Not Found") or the write's failure,
    // the request's bytes as received (over 64 KiB: cut, with "…(N bytes)" after) and the reply's bytes
    // as written. Set it before Start; unset, nothing is copied.
    TActivityHook OnActivity;

    // Called on a listener thread, possibly on two at once, with every callback that prints a line, before
    // its line is handed to the log, so that an owner that keeps the callbacks (the site store) has each one
    // that is answered. Must return at once. Its reply waits until `kept` is called (once, on any thread)
    // or let go uncalled: the owner calls it once the callback is on disk, or at once for what it keeps
    // only as it can (heartbeats), or when it cannot keep it. Set it before Start.
    using TKept = std::function<void()>;
    std::function<void(const TCallbackEntry& entry, TKept kept)> OnEntry;

    // Closes the listening sockets, ends the open connections and returns once the listener's threads have
    // ended. A recognition event still waiting for its print is not printed, and a callback still waiting
    // to be kept is not answered (its terminal will post again); heartbeat and registration lines already
    // handed over still print.
    void Stop();

    bool Active() const;
    unsigned short Port() const;  // the port listened on while active, else 0
    // While active: per listening socket, in the order opened (IPv4 before IPv6), how many accepts failed
    // (out of descriptors, say) and were tried again.
    std::vector<std::uint64_t> AcceptRetries() const;

private:
    struct TRun;
    const std::shared_ptr<const TPrintSink> sink_;  // shared with the steps handed over
    const TListenerLimits limits_;
    const TShowTimeText showTime_;
    mutable std::mutex mu_;
    std::unique_ptr<TRun> run_;
};

// "yyyy-mm-dd hh:mm:ss http服务已开启，端口9901": the line the start button prints.
std::string ListenerStartedLine(TDateTime now, unsigned short port);

}  // namespace vantor
