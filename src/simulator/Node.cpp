// One terminal's servers: its HTTP and FTP acceptors, its recognition and heartbeat timers, its restart, and
// the events it sends (callbacks and record frames).
#include "simulator/SimCore.h"  // Asio first

#include <boost/beast/core/error.hpp>
#include <chrono>

#include "core/PushLink.h"
#include "listener/HttpServing.h"

namespace vantor::sim {

namespace beast = boost::beast;

namespace {

// Words for the log line in Post; the fallback after the switch covers a value outside the three
// kinds.
const char* KindName(TEvent::Kind k) {
    switch (k) {
        case TEvent::Kind::Recognition:
            return "recognition";
        case TEvent::Kind::Heartbeat:
            return "heartbeat";
        case TEvent::Kind::ImgReg:
            return "registration";
    }
    return "event";
}

// Periods are fractional seconds, so the cast cuts them to whole clock ticks: 0.5 becomes 500 ms.
std::chrono::steady_clock::duration Seconds(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

}  // namespace

// FTP is tried only once HTTP has opened, so error tells of the first port that failed. Run at a
// restart too, which is why both acceptors must be closed before it.
bool TNode::Open(std::string& error) {
    const std::string& a = terminal.Address();
    return OpenAcceptor(http, a, core.options.httpPort, error) &&
           OpenAcceptor(ftp, a, core.options.ftpPort, error);
}

void TNode::AcceptHttp() {
    AcceptEach(http, core.ioc, [self = shared_from_this()](tcp::socket socket) {
        if (self->core.Stopping()) return false;
        StartHttpSession(self, std::move(socket));
        return true;
    });
}

void TNode::AcceptFtp() {
    AcceptEach(ftp, core.ioc, [self = shared_from_this()](tcp::socket socket) {
        if (self->core.Stopping()) return false;
        StartFtpSession(self, std::move(socket));
        return true;
    });
}

void TNode::Run(std::size_t count) {
    asio::post(strand, [self = shared_from_this(), count] {
        self->AcceptHttp();
        self->AcceptFtp();
        const auto now = std::chrono::steady_clock::now();
        // Terminals spread their ticks over the period instead of all firing at once.
        const double share = static_cast<double>(self->index) / static_cast<double>(count);
        // With a period of 10 s and 4 terminals, index 1 has a share of 0.25: its first
        // recognition comes after 12.5 s and its first heartbeat after 2.5 s, then each repeats
        // every 10 s. A period of zero or less starts no timer. Both periods are read once here,
        // and Every goes on with the value it was given.
        if (const double p = self->core.options.recognizeEverySeconds; p > 0)
            self->Every(self->recognizeTimer, now + Seconds(p * (1 + share)), p, [self] {
                // Now and then a face nobody registered.
                const bool stranger = self->random_() % 5 == 0;
                TEvent e;
                std::string error;
                // When Recognize returns false nothing is sent, and the error text is dropped.
                if (self->terminal.Recognize({}, stranger, false, e, error)) self->Post(std::move(e));
            });
        if (const double p = self->terminal.HeartbeatSeconds(); p > 0)
            self->Every(self->heartbeatTimer, now + Seconds(p * share), p,
                        [self] { self->Post(self->terminal.Heartbeat()); });
    });
}

// The timer is held by reference, so it must be a member of this node, which self keeps alive
// while a wait is pending.
void TNode::Every(asio::steady_timer& timer, asio::steady_timer::time_point at, double seconds,
                  std::function<void()> tick) {
    timer.expires_at(at);
    timer.async_wait([self = shared_from_this(), &timer, at, seconds,
                      tick = std::move(tick)](beast::error_code ec) mutable {
        if (ec || self->core.Stopping()) return;
        // A restart silences the ticks but not the schedule, so they resume in their old rhythm.
        if (!self->restarting) tick();
        // Counted from the planned time, not from now, so delays do not add up: a tick due at 100
        // s that runs at 103 s is still followed by one at 110 s. tick is moved away here and so
        // has to be called before this.
        self->Every(timer, at + Seconds(seconds), seconds, std::move(tick));
    });
}

void TNode::CloseAcceptors() {
    beast::error_code ec;
    http.close(ec);
    ftp.close(ec);
}

// Cancelling makes the pending waits finish with an error; their handlers then return without
// rearming and let go of the node.
void TNode::Shutdown() {
    asio::post(strand, [self = shared_from_this()] {
        self->CloseAcceptors();
        self->recognizeTimer.cancel();
        self->heartbeatTimer.cancel();
        self->restartTimer.cancel();
    });
}

// Called from an HTTP session once its reply is written, hence the post to the node's own strand.
void TNode::BeginRestart() {
    asio::post(strand, [self = shared_from_this()] {
        // A second restart request during the first is ignored.
        if (self->restarting.exchange(true)) return;
        self->CloseAcceptors();
        self->core.CloseAll(self.get());
        self->core.Log(self->terminal.Address() + " restarting: connections refused for " +
                       std::to_string(self->core.options.restartTime.count()) + " ms");
        self->restartTimer.expires_after(self->core.options.restartTime);
        self->restartTimer.async_wait([self](beast::error_code e) {
            if (e || self->core.Stopping()) return;
            std::string error;
            if (!self->Open(error)) {
                self->core.Log(self->terminal.Address() + " cannot come back after restart: " + error);
                return;
            }
            // Cleared before accepting, since an HTTP session shuts down instead of answering
            // while the flag is set.
            self->restarting = false;
            self->AcceptHttp();
            self->AcceptFtp();
            self->core.Log(self->terminal.Address() + " restarted");
        });
    });
}

// A recognition can go out twice, as a frame on the record links and as a callback; the two are
// independent, so dropped links or a missing callback address do not stop the other.
void TNode::Post(TEvent event) {
    if (event.kind == TEvent::Kind::Recognition && core.broadcast) {
        if (faults.DrawDropPush()) {
            core.dropLinks();
            core.Log(terminal.Address() + " " + event.summary + ": record links dropped (fault drop-push)");
        } else {
            Json frame = {{"action", kRecordAction},
                          {"deviceKey", event.deviceKey},
                          {"personGuid", event.personGuid},
                          {"showTime", event.showTime}};
            core.broadcast(CompactJson(frame) + "\r\n");
        }
    }
    if (event.url.empty()) {
        ++core.counters.noAddress;
        // Heartbeats without an address are counted but not logged, as they would fill the log
        // every period.
        if (event.kind != TEvent::Kind::Heartbeat && core.Logging())
            core.Log(terminal.Address() + " " + event.summary + " (no " + KindName(event.kind) +
                     " callback address set)");
        return;
    }
    THttpUrl url;
    // The bound is inclusive: with a limit of 8 and 8 in flight, the next event is kept instead of
    // sent.
    if (!ParseHttpUrl(event.url, url) || core.counters.inFlight >= core.options.maxCallbacksInFlight) {
        ++core.counters.offered;
        ++core.counters.kept;
        core.Keep({terminal.Address(), event.summary, event.url, "too many callbacks in flight"});
        return;
    }
    StartCallbackPost(shared_from_this(), std::move(event), std::move(url));
}

}  // namespace vantor::sim
