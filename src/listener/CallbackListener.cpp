#include "listener/CallbackListener.h"

#include <utility>  // before Asio, whose coroutine header needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <condition_variable>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include <QtGlobal>

#include "core/Text.h"
#include "listener/CallbackDecision.h"
#include "listener/HttpServing.h"

namespace vantor {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr const char* kOwnServerName = "FaceOpenDemo";

std::string_view View(beast::string_view s) {
    return {s.data(), s.size()};
}

std::string HttpDate(std::chrono::system_clock::time_point now) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    const auto secs = std::chrono::floor<std::chrono::seconds>(now);
    const auto day = std::chrono::floor<std::chrono::days>(secs);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss hms{secs - day};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                  kDays[std::chrono::weekday{day}.c_encoding()], static_cast<unsigned>(ymd.day()),
                  MonthAbbreviation(static_cast<unsigned>(ymd.month())), static_cast<int>(ymd.year()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buf;
}

std::string PeerText(const tcp::socket& socket) {
    beast::error_code ec;
    const tcp::endpoint ep = socket.remote_endpoint(ec);
    if (ec) return {};
    return HostPort(ep.address().to_string(), ep.port());
}

// Activity events keep this much of a request; the rest is noted by its length.
constexpr qsizetype kRecordedRequestBytes = 64 * 1024;

// The session's read buffer as the parser sees it. While an observer listens it also keeps a copy of every
// byte as it arrives, so the event shows the request exactly as the terminal sent it.
class TRecordingBuffer {
public:
    using const_buffers_type = beast::flat_buffer::const_buffers_type;
    using mutable_buffers_type = beast::flat_buffer::mutable_buffers_type;

    explicit TRecordingBuffer(beast::flat_buffer& inner) : inner_(inner) {}
    void Record() { recording_ = true; }

    std::size_t size() const { return inner_.size(); }
    std::size_t max_size() const { return inner_.max_size(); }
    std::size_t capacity() const { return inner_.capacity(); }
    const_buffers_type data() const { return inner_.data(); }
    mutable_buffers_type prepare(std::size_t n) { return inner_.prepare(n); }
    void consume(std::size_t n) { inner_.consume(n); }
    void commit(std::size_t n) {
        const std::size_t before = inner_.size();
        inner_.commit(n);
        if (n > 0) lastHeard = std::chrono::steady_clock::now().time_since_epoch().count();
        if (!recording_) return;
        const std::size_t added = inner_.size() - before;
        if (added == 0) return;
        if (copy_.total == 0) {
            firstByte = {};
        }
        copy_.Add(static_cast<const char*>(inner_.data().data()) + before, added);
    }

    // What arrived, cut at the bound with its real length noted.
    QByteArray Bytes() const { return copy_.Kept(); }
    bool Received() const { return copy_.total > 0; }

    TActivityClock firstByte;  // restarted when it comes
    // When the peer last sent something (or connected), in steady clock ticks; read by the accepting strand.
    std::atomic<std::chrono::steady_clock::rep> lastHeard{
        std::chrono::steady_clock::now().time_since_epoch().count()};

private:
    beast::flat_buffer& inner_;
    bool recording_ = false;
    TWireCopy copy_{kRecordedRequestBytes};
};

template <class Message>
QByteArray Serialized(const Message& m) {
    std::ostringstream out;
    out << m;
    const std::string text = out.str();
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

QString ReplyOutcome(http::status status) {
    if (status == http::status::ok) return Verdict(true);
    const beast::string_view reason = http::obsolete_reason(status);
    return QString::number(static_cast<unsigned>(status)) + ' ' +
           QString::fromLatin1(reason.data(), static_cast<qsizetype>(reason.size()));
}

// An entry on its way to the log, shared by the listener, which waits for it to be printed, and the step that
// prints it. Nobody blocks on it: when the print is done or will not happen, `settled` is called once.
class TPendingPrint {
public:
    enum class State { Pending, Printing, Printed, Cancelled };
    using TSettled = std::function<void(State)>;

    explicit TPendingPrint(TCallbackEntry entry) : entry_(std::move(entry)) {}
    // Set once, before the print is handed over.
    void OnSettled(TSettled settled) { settled_ = std::move(settled); }

    // The printing step: prints unless cancelled meanwhile (the listener gave up on a recognition event).
    // A print runs at most once.
    void Run(const TPrintSink::TPrint& print) {
        {
            std::lock_guard lk(mu_);
            if (state_ != State::Pending) return;
            state_ = State::Printing;
        }
        struct Guard {
            TPendingPrint& p;
            bool printed = false;
            ~Guard() { p.Settle(printed ? State::Printed : State::Cancelled, false); }
        } guard{*this};
        print(entry_);
        guard.printed = true;
    }
    // A print still pending will not happen.
    void Cancel() { Settle(State::Cancelled, true); }
    // `settled` will not be called any more; once Detach returns it is not running either, and what it
    // captured is gone.
    void Detach() {
        std::lock_guard lk(mu_);
        const TSettled taken = std::exchange(settled_, nullptr);
    }

private:
    // `settled` runs under the lock and what it captured is let go under it too (declared after the lock,
    // `taken` goes first), so Detach can promise both are over: that may be the last hold on a session,
    // whose end reaches into the run. Every caller holds this object, so it outlives the lock.
    void Settle(State state, bool onlyPending) {
        std::lock_guard lk(mu_);
        if (onlyPending && state_ != State::Pending) return;
        state_ = state;
        const TSettled taken = std::exchange(settled_, nullptr);
        if (taken) taken(state);
    }

    const TCallbackEntry entry_;
    std::mutex mu_;
    State state_ = State::Pending;
    TSettled settled_;
};

// What a reply waits for besides its print: the OnEntry hook's owner keeping the entry. Settled once, from
// any thread; the run detaches it when it ends, after which settling does nothing.
class TPendingKeep {
public:
    using TSettled = std::function<void()>;
    void OnSettled(TSettled settled) { settled_ = std::move(settled); }  // once, before it is handed out
    // `settled` runs, and what it captured is let go, under the lock, so Detach can promise both are over
    // (as TPendingPrint's).
    void Settle() {
        std::lock_guard lk(mu_);
        const TSettled taken = std::exchange(settled_, nullptr);
        if (taken) taken();
    }
    void Detach() {
        std::lock_guard lk(mu_);
        const TSettled taken = std::exchange(settled_, nullptr);
    }

private:
    std::mutex mu_;
    TSettled settled_;
};

}  // namespace

// One listening run: the context and its pool, the acceptors, every open session and every print that has
// not settled yet. Sessions and prints refer to it; Shutdown makes sure none does once it returns.
struct TCallbackListener::TRun {
    static constexpr int kThreads = 2;

    TCallbackListener& owner;
    asio::io_context ioc{kThreads};
    asio::strand<asio::io_context::executor_type> acceptStrand{asio::make_strand(ioc)};
    // A listening socket and how often an accept on it failed and was tried again.
    struct TAcceptor : tcp::acceptor {
        using tcp::acceptor::acceptor;
        std::atomic<std::uint64_t> retries{0};
    };
    std::vector<std::unique_ptr<TAcceptor>> acceptors;  // used on acceptStrand
    std::vector<TAcceptor*> paused;                     // acceptStrand only
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{ioc.get_executor()};
    std::vector<std::thread> threads;
    unsigned short port = 0;

    class TSession;
    std::mutex mu;
    bool stopping = false;
    std::map<TSession*, std::weak_ptr<TSession>> sessions;
    // Prints handed to the sink and not settled yet.
    struct TPrint {
        std::shared_ptr<TPendingPrint> pending;
        bool cancelOnStop = false;  // a recognition event: not printed once the listener stops
    };
    std::map<TPendingPrint*, TPrint> prints;
    // Entries handed to OnEntry and not kept yet.
    std::map<TPendingKeep*, std::shared_ptr<TPendingKeep>> keeps;
    // Prints and keeps settling right now, on whatever thread: each has left its map, but may still hold
    // the last hold on a session (whose end reaches into this run). Shutdown waits for them.
    int settling = 0;
    std::condition_variable settlingEnded;
    // Counts one settling from before it leaves its map until what it held is let go.
    struct TSettling {
        TRun& run;
        explicit TSettling(TRun& r) : run(r) {
            std::lock_guard lk(run.mu);
            ++run.settling;
        }
        ~TSettling() {
            std::lock_guard lk(run.mu);
            if (--run.settling == 0) run.settlingEnded.notify_all();
        }
        TSettling(const TSettling&) = delete;
        TSettling& operator=(const TSettling&) = delete;
    };

    explicit TRun(TCallbackListener& o) : owner(o) {}

    bool Open(const std::string& address, unsigned short wanted, std::string& error);
    void Shutdown();

    // Accepting, on acceptStrand.
    void Accept(TAcceptor& acceptor);
    void ResumeAccepting();
    // At the connection cap: ends the connection, other than `newcomer`, that has gone longest without a
    // byte and has not sent a whole request, so that the next terminal is taken at once instead of waiting
    // for the header time-out. Peers that connect and say nothing then only push each other out; a
    // connection with a whole request is never ended here.
    void MakeRoom(const TSession* newcomer);
    bool RoomForMore() {
        std::lock_guard lk(mu);
        return sessions.size() < owner.limits_.maxConnections &&
               prints.size() < owner.limits_.maxPendingPrints;
    }
    void SomethingEnded() {
        asio::post(acceptStrand, [this] { ResumeAccepting(); });
    }

    // Hands `entry` to the sink; `settled` runs once it is printed or will not be. False when stopping.
    bool Print(TCallbackEntry entry, bool cancelOnStop, TPendingPrint::TSettled settled);
    // The `kept` handed to OnEntry: `settled` runs once it is called or let go. Empty when stopping.
    TKept Keep(TPendingKeep::TSettled settled);
    bool Stopping() {
        std::lock_guard lk(mu);
        return stopping;
    }
};

// One connection, one request: read it, decide, perhaps wait for the print, answer, close. Every step runs
// on the session's strand.
class TCallbackListener::TRun::TSession : public std::enable_shared_from_this<TSession> {
public:
    TSession(TRun& run, tcp::socket socket) : run_(run), peer_(PeerText(socket)), stream_(std::move(socket)) {
        LimitRequest(parser_, run_.owner.limits_);
        if (run_.owner.OnActivity) received_.Record();
    }
    ~TSession() {
        {
            std::lock_guard lk(run_.mu);
            run_.sessions.erase(this);
        }
        run_.SomethingEnded();
    }

    void Start() {
        stream_.expires_after(run_.owner.limits_.headerTimeout);
        AsyncReadRequest(
            stream_, received_, parser_,
            [this](bool continued) {
                continued_ = continued;
                stream_.expires_at(accepted_.began + run_.owner.limits_.requestTimeout);
            },
            [self = shared_from_this()](beast::error_code ec) { self->OnRequest(ec); });
    }
    auto Executor() { return stream_.get_executor(); }
    // Any thread: ends the session; an operation in flight completes with an error.
    void Close() {
        asio::post(stream_.get_executor(), [self = shared_from_this()] { self->CloseNow(); });
    }
    // Any thread: ends the session unless its request has come whole meanwhile.
    void Evict() {
        asio::post(stream_.get_executor(), [self = shared_from_this()] {
            if (!self->requestEnded_) self->CloseNow();
        });
    }
    // Read on the accepting strand, for MakeRoom.
    bool RequestEnded() const { return requestEnded_; }
    std::chrono::steady_clock::rep LastHeard() const { return received_.lastHeard; }

private:
    using TStep = void (TSession::*)(beast::error_code, std::size_t);
    std::function<void(beast::error_code, std::size_t)> Bind(TStep step) {
        return [self = shared_from_this(), step](beast::error_code ec, std::size_t bytes) {
            ((*self).*step)(ec, bytes);
        };
    }

    void CloseNow() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.close();
    }

    void OnRequest(beast::error_code ec) {
        requestEnded_ = true;
        readWhole_ = !ec;
        if (ec) {
            if (const auto refusal = RefusalFor(ec)) return Answer(Refusal(*refusal));
            return;  // time-out, the peer went away, or the listener stops: close without a word
        }
        const auto& req = parser_.get();
        decision_ = DecideCallback(
            {View(req.method_string()), View(req.target()), View(req[http::field::content_type]), req.body(),
             peer_, std::chrono::system_clock::now()},
            run_.owner.limits_.maxParams, run_.owner.showTime_);
        if (!decision_.entry) return Answer(std::move(decision_.reply));
        TCallbackEntry entry = std::move(*decision_.entry);
        decision_.entry.reset();
        auto strand = stream_.get_executor();
        if (run_.owner.OnEntry) {
            // Answered once the owner has kept it too; that comes back to this strand as well.
            TKept kept = run_.Keep([self = shared_from_this(), strand] {
                asio::post(strand, [self] {
                    self->keepPending_ = false;
                    self->MaybeAnswer();
                });
            });
            if (!kept) return CloseNow();
            keepPending_ = true;
            run_.owner.OnEntry(entry, std::move(kept));
        }
        if (!decision_.afterPrint) {
            // The line follows when the GUI thread gets to it.
            if (!run_.Print(std::move(entry), false, nullptr)) return CloseNow();
            return MaybeAnswer();
        }
        // Answered once the line is in the log; the print's outcome comes back to this strand.
        printPending_ = true;
        const bool handed = run_.Print(std::move(entry), true,
                                       [self = shared_from_this(), strand](TPendingPrint::State state) {
                                           asio::post(strand, [self, state] { self->Printed(state); });
                                       });
        if (!handed) CloseNow();
    }

    // Once the print (when awaited) and the keeping (when asked for) have both settled.
    void MaybeAnswer() {
        if (printPending_ || keepPending_ || answered_) return;
        answered_ = true;
        if (!decision_.afterPrint || printed_) return Answer(std::move(decision_.reply));
        if (run_.Stopping()) return CloseNow();  // the terminal will post again
        Answer(std::move(decision_.unprinted));
    }

    static TCallbackReply Refusal(http::status status) {
        TCallbackReply r;
        r.status = static_cast<unsigned>(status);
        return r;
    }

    void Printed(TPendingPrint::State state) {
        printPending_ = false;
        printed_ = state == TPendingPrint::State::Printed;
        MaybeAnswer();
    }

    void Answer(TCallbackReply reply) {
        if (run_.Stopping()) return CloseNow();
        const auto status = static_cast<http::status>(reply.status);
        auto res = std::make_shared<http::response<http::string_body>>(status, 11);
        res->set(http::field::date, HttpDate(std::chrono::system_clock::now()));
        if (reply.completed) {
            res->set(http::field::server, "IIS/6.0");
            res->set(http::field::cache_control, "no-cache");
            res->set(http::field::pragma, "no-cache");
        } else {
            res->set(http::field::server, kOwnServerName);
        }
        if (!reply.contentType.empty()) res->set(http::field::content_type, reply.contentType);
        res->body() = std::move(reply.body);
        res->keep_alive(false);
        res->prepare_payload();
        stream_.expires_after(run_.owner.limits_.writeTimeout);
        const bool headOnly = readWhole_ && parser_.get().method() == http::verb::head;
        if (run_.owner.OnActivity) {
            status_ = status;
            if (continued_)
                replyBytes_ = Serialized(http::response<http::empty_body>(http::status::continue_, 11));
            replyBytes_ += headOnly ? Serialized(res->base()) : Serialized(*res);
        }
        if (headOnly) {
            auto sr = std::make_shared<http::response_serializer<http::string_body>>(*res);
            http::async_write_header(stream_, *sr,
                                     [self = shared_from_this(), res, sr](beast::error_code ec, std::size_t) {
                                         self->Written(ec);
                                     });
        } else {
            http::async_write(
                stream_, *res,
                [self = shared_from_this(), res](beast::error_code ec, std::size_t) { self->Written(ec); });
        }
    }

    void Written(beast::error_code ec) {
        Observed(ec);
        if (ec) return;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        if (readWhole_) return;
        // The peer may still be sending what was refused; read it away for a moment so that the refusal is
        // not lost to a reset.
        stream_.expires_after(1s);
        Drain({}, 0);
    }

    void Drain(beast::error_code ec, std::size_t bytes) {
        drained_ += bytes;
        if (ec || drained_ >= 1024 * 1024) return;
        stream_.async_read_some(asio::buffer(scrap_), Bind(&TSession::Drain));
    }

    // Observers hear of every answered request: the bytes as received and as written.
    void Observed(const beast::error_code& ec) const {
        const TActivityHook& hook = run_.owner.OnActivity;
        if (!hook) return;
        // A request refused before its first byte (none came) counts from the accept.
        const TActivityClock& clock = received_.Received() ? received_.firstByte : accepted_;
        hook(clock.Event(TActivityKind::Callback, QStringLiteral("回调"), QString::fromStdString(peer_),
                         ec ? QString::fromStdString(ec.message()) : ReplyOutcome(status_), received_.Bytes(),
                         replyBytes_));
    }

    TRun& run_;
    const std::string peer_;  // the terminal's "address:port"
    beast::tcp_stream stream_;
    const TActivityClock accepted_;
    http::request_parser<http::string_body> parser_;
    beast::flat_buffer buffer_;
    TRecordingBuffer received_{buffer_};
    TCallbackDecision decision_;  // its replies wait here for an awaited print and keeping
    bool printPending_ = false, printed_ = false, keepPending_ = false, answered_ = false;
    bool continued_ = false;                  // "100 Continue" went out
    http::status status_ = http::status::ok;  // of the reply, for observers
    QByteArray replyBytes_;                   // only while observed
    bool readWhole_ = false;
    std::atomic<bool> requestEnded_{false};  // read whole, refused or failed: no longer waiting for bytes
    std::size_t drained_ = 0;
    char scrap_[4096];
};

bool TCallbackListener::TRun::Open(const std::string& address, unsigned short wanted, std::string& error) {
    const auto fail = [&](const beast::error_code& ec) {
        error = "Cannot listen on port " + std::to_string(wanted) + ": " + ec.message();
        return false;
    };
    const auto open = [&](const tcp::endpoint& ep, beast::error_code& ec) {
        auto a = std::make_unique<TAcceptor>(acceptStrand);
        OpenListening(*a, ep, ec);
        return a;
    };

    beast::error_code ec;
    if (!address.empty()) {
        const auto ip = asio::ip::make_address(address, ec);
        if (ec) {
            error = "Cannot listen on " + address + ": not an IP address";
            return false;
        }
        auto one = open({ip, wanted}, ec);
        if (ec) return fail(ec);
        port = one->local_endpoint(ec).port();
        if (ec) return fail(ec);
        acceptors.push_back(std::move(one));
        return true;
    }
    auto v4 = open({asio::ip::address_v4::any(), wanted}, ec);
    if (ec) return fail(ec);
    port = v4->local_endpoint(ec).port();
    if (ec) return fail(ec);
    acceptors.push_back(std::move(v4));

    auto v6 = open({asio::ip::address_v6::any(), port}, ec);
    if (!ec) {
        acceptors.push_back(std::move(v6));
    } else if (ec != boost::system::errc::address_family_not_supported &&
               ec != boost::system::errc::address_not_available) {
        return fail(ec);
    }
    return true;
}

void TCallbackListener::TRun::Accept(TAcceptor& acceptor) {
    AcceptEach(
        acceptor, ioc,
        [this, &acceptor](tcp::socket socket) {
            std::shared_ptr<TSession> session;
            {
                std::lock_guard lk(mu);
                if (stopping) return false;  // the socket closes here
                session = std::make_shared<TSession>(*this, std::move(socket));
                sessions.emplace(session.get(), session);
            }
            asio::dispatch(session->Executor(), [session] { session->Start(); });
            if (RoomForMore()) return true;
            MakeRoom(session.get());
            paused.push_back(&acceptor);  // on acceptStrand, where accepts complete; the next end resumes it
            return false;
        },
        &acceptor.retries);
}

void TCallbackListener::TRun::MakeRoom(const TSession* newcomer) {
    std::shared_ptr<TSession> victim;
    {
        std::lock_guard lk(mu);
        if (sessions.size() < owner.limits_.maxConnections) return;  // held up by prints, not connections
        // A session in the map is alive while the lock is held: its destructor takes the lock to leave.
        auto quietest = sessions.end();
        for (auto it = sessions.begin(); it != sessions.end(); ++it) {
            const TSession* s = it->first;
            if (s == newcomer || s->RequestEnded()) continue;
            if (quietest == sessions.end() || s->LastHeard() < quietest->first->LastHeard()) quietest = it;
        }
        if (quietest != sessions.end()) victim = quietest->second.lock();
    }
    // An expired one is on its way out anyway, and its end resumes accepting just the same.
    if (victim) victim->Evict();
}

void TCallbackListener::TRun::ResumeAccepting() {
    while (!paused.empty() && !Stopping() && RoomForMore()) {
        TAcceptor* a = paused.back();
        paused.pop_back();
        Accept(*a);
    }
}

bool TCallbackListener::TRun::Print(TCallbackEntry entry, bool cancelOnStop,
                                    TPendingPrint::TSettled settled) {
    auto pending = std::make_shared<TPendingPrint>(std::move(entry));
    // Settling forgets the print, lets accepting go on if prints were at their bound, then tells the caller.
    // It is detached before this run ends, so `this` stays valid wherever it runs.
    pending->OnSettled(
        [this, key = pending.get(), settled = std::move(settled)](TPendingPrint::State state) mutable {
            const TSettling counted(*this);
            {
                std::lock_guard lk(mu);
                prints.erase(key);
            }
            SomethingEnded();
            // Called and let go while counted: it may be the last hold on a session.
            TPendingPrint::TSettled taken = std::move(settled);
            if (taken) taken(state);
        });
    {
        std::lock_guard lk(mu);
        if (stopping) return false;
        prints.emplace(pending.get(), TPrint{pending, cancelOnStop});
    }
    // The step holds a ticket: when its last copy goes without the step having run (the sink dropped it),
    // the print is cancelled; after the run that is a no-op.
    std::shared_ptr<TPendingPrint> ticket(pending.get(), [pending](TPendingPrint* p) { p->Cancel(); });
    owner.sink_->post([ticket = std::move(ticket), sink = owner.sink_] { ticket->Run(sink->print); });
    return true;
}

TCallbackListener::TKept TCallbackListener::TRun::Keep(TPendingKeep::TSettled settled) {
    auto pending = std::make_shared<TPendingKeep>();
    // Detached before this run ends, so `this` stays valid wherever it runs.
    pending->OnSettled([this, key = pending.get(), settled = std::move(settled)]() mutable {
        const TSettling counted(*this);
        {
            std::lock_guard lk(mu);
            keeps.erase(key);
        }
        // Called and let go while counted: it may be the last hold on a session.
        TPendingKeep::TSettled taken = std::move(settled);
        taken();
    });
    {
        std::lock_guard lk(mu);
        if (stopping) return {};
        keeps.emplace(pending.get(), pending);
    }
    // The owner's last copy settles it, called or not, so a dropped entry never holds its reply for good.
    std::shared_ptr<TPendingKeep> ticket(pending.get(), [pending](TPendingKeep* p) { p->Settle(); });
    return [ticket = std::move(ticket)] { ticket->Settle(); };
}

void TCallbackListener::TRun::Shutdown() {
    std::vector<std::weak_ptr<TSession>> open;
    std::vector<TPrint> pending;
    std::vector<std::shared_ptr<TPendingKeep>> keeping;
    {
        std::lock_guard lk(mu);
        stopping = true;
        for (const auto& [key, session] : sessions) open.push_back(session);
        for (const auto& [key, print] : prints) pending.push_back(print);
        for (const auto& [key, keep] : keeps) keeping.push_back(keep);
    }
    for (const auto& keep : keeping) keep->Detach();
    keeping.clear();
    asio::post(acceptStrand, [this] {
        beast::error_code ec;
        for (auto& a : acceptors) a->close(ec);
    });
    for (const auto& weak : open)
        if (auto session = weak.lock()) session->Close();
    // A recognition event not printed yet will not be; lines of callbacks already answered still print.
    // Either way nothing calls back into this run any more.
    for (const TPrint& print : pending) {
        if (print.cancelOnStop) print.pending->Cancel();
        print.pending->Detach();
    }
    pending.clear();
    // A print or keep that left its map before the lists above were taken may still be letting go of a
    // session: nothing of it may outlive this run.
    {
        std::unique_lock lk(mu);
        settlingEnded.wait(lk, [this] { return settling == 0; });
    }
    // With the acceptors and every session closed the pool runs out of work and ends.
    work.reset();
    for (auto& t : threads) t.join();
    threads.clear();
}

TPrintSink TPrintSink::Queued(TGuiHandOff& gui, TPrint print) {
    return {[&gui](TStep step) { gui.Post(std::move(step)); }, std::move(print)};
}

TPrintSink TPrintSink::Direct(TPrint print) {
    return {[](TStep step) { step(); }, std::move(print)};
}

TCallbackListener::TCallbackListener(TPrintSink sink, TListenerLimits limits, TShowTimeText showTime)
    : sink_(std::make_shared<const TPrintSink>(std::move(sink))),
      limits_(limits),
      showTime_(std::move(showTime)) {}

TCallbackListener::~TCallbackListener() {
    Stop();
}

bool TCallbackListener::Start(unsigned short port, std::string& error) {
    return Start(std::string(), port, error);
}

bool TCallbackListener::Start(const std::string& address, unsigned short port, std::string& error) {
    std::lock_guard lk(mu_);
    if (run_) {
        error = "The listener is already running on port " + std::to_string(run_->port);
        return false;
    }
    auto run = std::make_unique<TRun>(*this);
    if (!run->Open(address, port, error)) return false;
    TRun* r = run.get();
    asio::post(r->acceptStrand, [r] {
        for (auto& a : r->acceptors) r->Accept(*a);
    });
    for (int i = 0; i < TRun::kThreads; ++i)
        run->threads.emplace_back([r] {
            RunIoThread(r->ioc, [](const std::exception& e) { qWarning("callback listener: %s", e.what()); });
        });
    run_ = std::move(run);
    return true;
}

void TCallbackListener::Stop() {
    std::unique_ptr<TRun> run;
    {
        std::lock_guard lk(mu_);
        run = std::move(run_);
    }
    if (run) run->Shutdown();
}

bool TCallbackListener::Active() const {
    std::lock_guard lk(mu_);
    return run_ != nullptr;
}

unsigned short TCallbackListener::Port() const {
    std::lock_guard lk(mu_);
    return run_ ? run_->port : 0;
}

std::vector<std::uint64_t> TCallbackListener::AcceptRetries() const {
    std::lock_guard lk(mu_);
    std::vector<std::uint64_t> counts;
    if (run_)
        for (const auto& a : run_->acceptors) counts.push_back(a->retries);
    return counts;
}

std::string ListenerStartedLine(TDateTime now, unsigned short port) {
    return FormatDateTime(now) + " http服务已开启，端口" + std::to_string(port);
}

}  // namespace vantor
