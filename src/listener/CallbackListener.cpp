#include "listener/CallbackListener.h"

#include <utility>  // before Asio, whose coroutine header needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "listener/CallbackParams.h"
#include "listener/HandOff.h"

namespace vantor {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kAttendanceReply = R"({"result":1,"success":true})";
constexpr const char* kOwnServerName = "FaceOpenDemo";

std::string_view View(beast::string_view s) {
    return {s.data(), s.size()};
}

template <class Int>
std::optional<Int> ParseWhole(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s.front())) || s.front() == '-'))
        return std::nullopt;
    Int value{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// A callback's `time` as a date-time, or nothing when it is not a whole number of milliseconds that lands
// in the years 1 to 9999.
std::optional<TDateTime> CallbackTime(const TCallbackParams& params) {
    static const std::int64_t lo = (MakeDateTime(1, 1, 1) - UnixMsToDateTime(0)).count();
    static const std::int64_t hi =
        (MakeDateTime(9999, 12, 31, 23, 59, 59, 999) - UnixMsToDateTime(0)).count();
    const auto ms = ParseWhole<std::int64_t>(params.Value("time"));
    if (!ms || *ms < lo || *ms > hi) return std::nullopt;
    return UnixMsToDateTime(*ms);
}

std::string HttpDate(std::chrono::system_clock::time_point now) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto secs = std::chrono::floor<std::chrono::seconds>(now);
    const auto day = std::chrono::floor<std::chrono::days>(secs);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss hms{secs - day};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                  kDays[std::chrono::weekday{day}.c_encoding()], static_cast<unsigned>(ymd.day()),
                  kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buf;
}

// The request's document: the target without its query, %XX escapes decoded, lower-cased.
std::string DocumentPath(std::string_view target) {
    std::string path = DecodePercent(target.substr(0, target.find('?')), false);
    for (char& c : path)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return path;
}

std::string PeerText(const tcp::socket& socket) {
    beast::error_code ec;
    const tcp::endpoint ep = socket.remote_endpoint(ec);
    if (ec) return {};
    const std::string host =
        ep.address().is_v6() ? "[" + ep.address().to_string() + "]" : ep.address().to_string();
    return host + ":" + std::to_string(ep.port());
}

// What the handler decided: a reply, or closing the connection without one (the listener is stopping).
struct TReply {
    http::status status = http::status::ok;
    std::string body;
    std::string contentType;
    bool completed = false;  // the handler ran to its end: the reply carries its own header values
    bool drop = false;
};

TReply Failed() {
    return {};
}
TReply Dropped() {
    TReply r;
    r.drop = true;
    return r;
}
TReply Completed(http::status status) {
    TReply r;
    r.status = status;
    r.completed = true;
    return r;
}

struct TConnection {
    asio::io_context ioc{1};
    beast::tcp_stream stream{ioc};

    void Close() {
        beast::error_code ec;
        stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream.close();
    }
};

struct TDone {
    beast::error_code ec;
    std::size_t bytes = 0;
};

// Runs one asynchronous operation on the connection's own context to its end, on the calling thread; the
// stream's expiry turns into a time-out error, and a Close() posted by Stop() into an aborted one.
template <class Initiate>
TDone Await(asio::io_context& ioc, Initiate&& initiate) {
    std::optional<TDone> result;
    initiate([&result](beast::error_code ec, std::size_t bytes = 0) { result = TDone{ec, bytes}; });
    ioc.restart();
    while (!result && ioc.run_one() > 0) {
    }
    return result.value_or(TDone{asio::error::operation_aborted});
}

}  // namespace

struct TCallbackListener::TRun {
    TCallbackListener& owner;
    asio::io_context acceptIoc{1};
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    std::vector<tcp::acceptor*> paused;  // accept thread only
    asio::steady_timer retryTimer{acceptIoc};
    std::thread acceptThread;
    unsigned short port = 0;

    std::mutex mu;
    bool stopping = false;
    std::uint64_t nextThreadId = 0;
    std::map<std::uint64_t, std::thread> threads;
    std::vector<std::uint64_t> finished;
    std::condition_variable parked;
    unsigned idle = 0;                        // threads parked between two tasks
    std::deque<std::function<void()>> tasks;  // each one promised to a parked thread
    unsigned sessions = 0;
    unsigned printers = 0;
    std::set<TConnection*> connections;
    std::map<THandOff*, bool> handOffs;  // the flag: cancel the print when stopping

    explicit TRun(TCallbackListener& o) : owner(o) {}

    bool Open(const std::string& address, unsigned short wanted, std::string& error);
    void Shutdown();

    // Accepting, on the accept thread.
    void Accept(tcp::acceptor& acceptor);
    void ResumeAccepting();
    bool RoomForMore() {
        std::lock_guard lk(mu);
        return sessions < owner.limits_.maxConnections && printers < owner.limits_.maxPrintThreads;
    }

    // Threads; the caller holds `mu`.
    bool RunTaskLocked(bool printer, std::function<void()> task);
    void ReapLocked();
    void Worker(std::uint64_t id, std::function<void()> task);

    void Session(const std::shared_ptr<TConnection>& conn);
    TReply Handle(const http::request<http::string_body>& req, const TCallbackParams& params,
                  const std::string& peer);
    void Note(const std::string& peer, const std::string& path, const TCallbackParams& params) {
        if (owner.OnCallback) owner.OnCallback({std::chrono::system_clock::now(), peer, path, params});
    }
    class TWaiting;
    std::optional<THandOff::State> PrintAndWait(std::string line);
    bool PrintLater(std::string line);
    bool Stopping() {
        std::lock_guard lk(mu);
        return stopping;
    }
};

bool TCallbackListener::TRun::Open(const std::string& address, unsigned short wanted, std::string& error) {
    const auto fail = [&](const beast::error_code& ec) {
        error = "Cannot listen on port " + std::to_string(wanted) + ": " + ec.message();
        return false;
    };
    const auto open = [&](const tcp::endpoint& ep, beast::error_code& ec) {
        auto a = std::make_unique<tcp::acceptor>(acceptIoc);
        a->open(ep.protocol(), ec);
        if (ec) return a;
#ifndef _WIN32
        // Lets a restarted listener take its port back while old connections linger in TIME_WAIT; on
        // Windows the same option would let another program share the port, so it stays off there.
        a->set_option(asio::socket_base::reuse_address(true), ec);
#endif
        if (ep.address().is_v6()) a->set_option(asio::ip::v6_only(true), ec);
        ec.clear();
        a->bind(ep, ec);
        if (!ec) a->listen(asio::socket_base::max_listen_connections, ec);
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

void TCallbackListener::TRun::Accept(tcp::acceptor& acceptor) {
    auto conn = std::make_shared<TConnection>();
    acceptor.async_accept(conn->stream.socket(), [this, &acceptor, conn](const beast::error_code& ec) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
        if (ec) {
            // Out of descriptors or a connection reset before it was taken: try again a little later.
            retryTimer.expires_after(100ms);
            retryTimer.async_wait([this, &acceptor](const beast::error_code& e) {
                if (!e) Accept(acceptor);
            });
            return;
        }
        {
            std::lock_guard lk(mu);
            connections.insert(conn.get());
            if (!RunTaskLocked(false, [this, conn] { Session(conn); })) connections.erase(conn.get());
        }
        if (RoomForMore())
            Accept(acceptor);
        else
            paused.push_back(&acceptor);
    });
}

void TCallbackListener::TRun::ResumeAccepting() {
    while (!paused.empty() && RoomForMore()) {
        tcp::acceptor* a = paused.back();
        paused.pop_back();
        Accept(*a);
    }
}

// Every task gets a thread of its own for as long as it runs: a parked one when there is one, a new one
// otherwise. Parking between tasks spares a thread start per callback when terminals post often.
bool TCallbackListener::TRun::RunTaskLocked(bool printer, std::function<void()> task) {
    if (stopping) return false;
    unsigned& count = printer ? printers : sessions;
    ++count;
    std::function<void()> counted = [this, &count, task = std::move(task)]() mutable {
        try {
            task();
        } catch (...) {
            // A failure inside one callback never takes the program down.
        }
        task = nullptr;  // closes the connection, lets go of the line
        std::lock_guard lk(mu);
        --count;
        if (!stopping) asio::post(acceptIoc, [this] { ResumeAccepting(); });
    };
    if (idle > tasks.size()) {
        tasks.push_back(std::move(counted));
        parked.notify_one();
        return true;
    }
    ReapLocked();
    const std::uint64_t id = ++nextThreadId;
    try {
        threads.emplace(id, std::thread([this, id, first = std::move(counted)]() mutable {
                            Worker(id, std::move(first));
                        }));
    } catch (const std::system_error&) {
        --count;  // no thread to be had
        return false;
    }
    return true;
}

void TCallbackListener::TRun::Worker(std::uint64_t id, std::function<void()> task) {
    std::unique_lock lk(mu, std::defer_lock);
    for (;;) {
        task();
        task = nullptr;
        lk.lock();
        ++idle;
        parked.wait_for(lk, 2s, [&] { return stopping || !tasks.empty(); });
        --idle;
        if (tasks.empty()) {  // parked long enough, or stopping
            finished.push_back(id);
            return;
        }
        task = std::move(tasks.front());
        tasks.pop_front();
        lk.unlock();
    }
}

void TCallbackListener::TRun::ReapLocked() {
    for (const std::uint64_t id : finished) {
        auto it = threads.find(id);
        if (it == threads.end()) continue;
        it->second.join();  // it has only its return left
        threads.erase(it);
    }
    finished.clear();
}

// Keeps a hand-off where Stop() can reach it for as long as a thread waits on it.
class TCallbackListener::TRun::TWaiting {
public:
    TWaiting(TRun& run, std::shared_ptr<THandOff> handOff) : run_(run), handOff_(std::move(handOff)) {}
    ~TWaiting() {
        std::lock_guard lk(run_.mu);
        run_.handOffs.erase(handOff_.get());
    }
    TWaiting(const TWaiting&) = delete;
    TWaiting& operator=(const TWaiting&) = delete;

    THandOff::State PostAndWait() {
        run_.owner.sink_.Post(std::make_shared<TPrintJob>(handOff_));
        return handOff_->Wait();
    }

private:
    TRun& run_;
    const std::shared_ptr<THandOff> handOff_;
};

std::optional<THandOff::State> TCallbackListener::TRun::PrintAndWait(std::string line) {
    auto handOff = std::make_shared<THandOff>(std::move(line));
    {
        std::lock_guard lk(mu);
        if (stopping) return std::nullopt;
        handOffs.emplace(handOff.get(), true);
    }
    TWaiting waiting(*this, handOff);
    return waiting.PostAndWait();
}

bool TCallbackListener::TRun::PrintLater(std::string line) {
    auto handOff = std::make_shared<THandOff>(std::move(line));
    std::lock_guard lk(mu);
    if (stopping) return false;
    handOffs.emplace(handOff.get(), false);
    // The waiting object is made on the printing thread; until then the task holds the hand-off.
    const bool started = RunTaskLocked(true, [this, handOff] { TWaiting(*this, handOff).PostAndWait(); });
    if (!started) handOffs.erase(handOff.get());
    return started;
}

TReply TCallbackListener::TRun::Handle(const http::request<http::string_body>& req,
                                       const TCallbackParams& params, const std::string& peer) {
    const std::string path = DocumentPath(View(req.target()));
    const auto& showTime = owner.showTime_;

    if (path == "/attendance") {
        if (!CallbackTime(params)) return Failed();
        Note(peer, path, params);
        const auto printed = PrintAndWait(params.Text());
        if (!printed || *printed != THandOff::State::Printed) return Stopping() ? Dropped() : Failed();
        TReply r = Completed(http::status::ok);
        r.contentType = "text/html; charset=ISO-8859-1";
        r.body = kAttendanceReply;
        return r;
    }
    if (path == "/heartbeat") {
        const std::string deviceKey = params.Value("deviceKey");
        const auto time = CallbackTime(params);
        if (!time) return Failed();
        const std::string shown = showTime(*time);
        const std::string ip = params.Value("ip");
        const auto personCount = ParseWhole<std::int32_t>(params.Value("personCount"));
        if (!personCount) return Failed();
        const auto faceCount = ParseWhole<std::int32_t>(params.Value("faceCount"));
        if (!faceCount) return Failed();
        const std::string line = "心跳：" + shown + " " + ip + " " + deviceKey + " " +
                                 std::to_string(*personCount) + " " + std::to_string(*faceCount);
        Note(peer, path, params);
        return PrintLater(line) ? Completed(http::status::ok) : Dropped();
    }
    if (path == "/imgreg") {
        const std::string deviceKey = params.Value("deviceKey");
        const std::string personGuid = params.Value("personId");
        const auto time = CallbackTime(params);
        if (!time) return Failed();
        const std::string shown = showTime(*time);
        const std::string line = "注册回调：" + shown + " " + params.Value("ip") + " " + deviceKey + " " +
                                 personGuid + " " + params.Value("faceId") + " " + params.Value("imgPath") +
                                 " " + params.Value("featureKey");
        Note(peer, path, params);
        return PrintLater(line) ? Completed(http::status::ok) : Dropped();
    }
    return Completed(http::status::not_found);
}

void TCallbackListener::TRun::Session(const std::shared_ptr<TConnection>& conn) {
    const TListenerLimits& limits = owner.limits_;
    auto& ioc = conn->ioc;
    auto& stream = conn->stream;
    const auto started = std::chrono::steady_clock::now();
    struct Leave {
        TRun& run;
        TConnection* conn;
        ~Leave() {
            {
                std::lock_guard lk(run.mu);
                run.connections.erase(conn);
            }
            conn->Close();
        }
    } leave{*this, conn.get()};

    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(limits.maxHeaderBytes, UINT32_MAX)));
    parser.body_limit(limits.maxBodyBytes);
    beast::flat_buffer buffer;

    stream.expires_after(limits.headerTimeout);
    beast::error_code ec =
        Await(ioc, [&](auto&& done) { http::async_read_header(stream, buffer, parser, done); }).ec;
    if (!ec && beast::iequals(parser.get()[http::field::expect], "100-continue")) {
        http::response<http::empty_body> go{http::status::continue_, 11};
        ec = Await(ioc, [&](auto&& done) { http::async_write(stream, go, done); }).ec;
    }
    if (!ec) {
        stream.expires_at(started + limits.requestTimeout);
        ec = Await(ioc, [&](auto&& done) { http::async_read(stream, buffer, parser, done); }).ec;
    }

    TReply reply;
    bool readWhole = !ec;
    if (ec == http::error::header_limit) {
        reply.status = http::status::request_header_fields_too_large;
    } else if (ec == http::error::body_limit) {
        reply.status = http::status::payload_too_large;
    } else if (ec && ec.category() == make_error_code(http::error::bad_method).category() &&
               ec != http::error::partial_message && ec != http::error::end_of_stream) {
        reply.status = http::status::bad_request;
    } else if (ec) {
        reply.drop = true;  // time-out, the peer went away, or the listener stops
    } else {
        const auto& req = parser.get();
        TCallbackParams params;
        bool fits = true;
        if (IsFormContentType(View(req[http::field::content_type])))
            fits = params.AddEncoded(req.body(), limits.maxParams);
        const std::string_view target = View(req.target());
        if (fits && target.find('?') != std::string_view::npos)
            fits = params.AddEncoded(target.substr(target.find('?') + 1), limits.maxParams);
        if (!fits)
            reply.status = http::status::payload_too_large;
        else if (req.method() == http::verb::get || req.method() == http::verb::head ||
                 req.method() == http::verb::post)
            reply = Handle(req, params, PeerText(stream.socket()));
        // other methods: 200 with nothing, without reaching the handler
    }

    if (!reply.drop && !Stopping()) {
        http::response<http::string_body> res{reply.status, 11};
        res.set(http::field::date, HttpDate(std::chrono::system_clock::now()));
        if (reply.completed) {
            res.set(http::field::server, "IIS/6.0");
            res.set(http::field::cache_control, "no-cache");
            res.set(http::field::pragma, "no-cache");
        } else {
            res.set(http::field::server, kOwnServerName);
        }
        if (!reply.contentType.empty()) res.set(http::field::content_type, reply.contentType);
        res.body() = std::move(reply.body);
        res.keep_alive(false);
        res.prepare_payload();
        stream.expires_after(limits.writeTimeout);
        if (readWhole && parser.get().method() == http::verb::head) {
            http::response_serializer<http::string_body> sr{res};
            ec = Await(ioc, [&](auto&& done) { http::async_write_header(stream, sr, done); }).ec;
        } else {
            ec = Await(ioc, [&](auto&& done) { http::async_write(stream, res, done); }).ec;
        }
        if (!ec) {
            stream.socket().shutdown(tcp::socket::shutdown_send, ec);
            if (!readWhole) {
                // The peer may still be sending what was refused; read it away for a moment so that the
                // refusal is not lost to a reset.
                stream.expires_after(1s);
                std::size_t drained = 0;
                char scrap[4096];
                while (drained < 1024 * 1024) {
                    const TDone got =
                        Await(ioc, [&](auto&& done) { stream.async_read_some(asio::buffer(scrap), done); });
                    if (got.ec) break;
                    drained += got.bytes;
                }
            }
        }
    }
}

void TCallbackListener::TRun::Shutdown() {
    acceptIoc.stop();
    if (acceptThread.joinable()) acceptThread.join();
    beast::error_code ec;
    for (auto& a : acceptors) a->close(ec);

    std::map<std::uint64_t, std::thread> all;
    {
        std::lock_guard lk(mu);
        stopping = true;
        for (TConnection* c : connections) asio::post(c->ioc, [c] { c->Close(); });
        for (const auto& [handOff, cancel] : handOffs) {
            if (cancel) handOff->Cancel();
            handOff->Release();
        }
        parked.notify_all();
        all.swap(threads);  // no thread starts once `stopping` is set
    }
    for (auto& [id, t] : all) t.join();
}

TCallbackListener::TCallbackListener(TPrintSink& sink, TListenerLimits limits, TShowTimeText showTime)
    : sink_(sink), limits_(limits), showTime_(std::move(showTime)) {}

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
    for (auto& a : run->acceptors) run->Accept(*a);
    TRun* r = run.get();
    run->acceptThread = std::thread([r] {
        auto guard = asio::make_work_guard(r->acceptIoc);  // stays up while accepting is paused
        r->acceptIoc.run();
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

std::string ListenerStartedLine(TDateTime now, unsigned short port) {
    return FormatDateTime(now) + " http服务已开启，端口" + std::to_string(port);
}

}  // namespace vantor
