#include "simulator/Simulator.h"

#include "simulator/SimCore.h"  // Asio first

#include <sys/resource.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <filesystem>
#include <optional>
#include <thread>

#include "core/Fields.h"
#include "core/FileReplace.h"
#include "core/PushLink.h"
#include "listener/CallbackParams.h"
#include "listener/HttpServing.h"
#include "simulator/Url.h"

namespace vantor::sim {

namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;

namespace {

// The body has room for a picture in Base64 with some to spare.
constexpr TRequestLimits kRequestLimits{
    .maxHeaderBytes = 16 * 1024, .maxBodyBytes = 16u << 20, .maxParams = 10000};
constexpr auto kRequestTimeout = 30s;

bool Flag(const TParams& params, std::string_view name) {
    const std::string* v = Param(params, name);
    return v && (*v == "1" || *v == "true" || *v == "yes");
}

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

}  // namespace

// ---- bookkeeping ----

bool TCore::Register(const std::shared_ptr<TClosable>& c) {
    std::lock_guard lk(mu);
    if (stopping) return false;
    open[c.get()] = c;
    return true;
}

void TCore::Unregister(TClosable* c) {
    std::lock_guard lk(mu);
    open.erase(c);
}

void TCore::CloseAll(TNode* owner) {
    std::vector<std::shared_ptr<TClosable>> all;
    {
        std::lock_guard lk(mu);
        for (const auto& [raw, weak] : open) {
            if (owner && (raw->owner != owner || !raw->session)) continue;
            if (auto c = weak.lock()) all.push_back(std::move(c));
        }
    }
    for (auto& c : all) c->Close();
}

void TCore::Keep(TKeptEvent e) {
    std::lock_guard lk(mu);
    kept.push_back(std::move(e));
    while (kept.size() > options.keptEventsLimit) kept.pop_front();
}

std::vector<TKeptEvent> TCore::Kept() const {
    std::lock_guard lk(mu);
    return {kept.begin(), kept.end()};
}

bool OpenAcceptor(tcp::acceptor& acceptor, const std::string& address, unsigned short port,
                  std::string& error) {
    beast::error_code ec;
    const auto fail = [&](const char* what) {
        error = std::string("cannot ") + what + " " + HostPort(address, port) + ": " + ec.message();
        return false;
    };
    const auto addr = asio::ip::make_address(address, ec);
    if (ec) return fail("parse address");
    OpenListening(acceptor, {addr, port}, ec);
    if (ec) return fail("listen on");
    return true;
}

// ---- one HTTP connection ----

// "16 KiB", "16 MiB": a bound in the largest binary unit it is a whole number of.
static std::string BoundText(std::size_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// Why a request that could not be read is refused.
static std::string RefusalText(http::status status) {
    switch (status) {
        case http::status::request_header_fields_too_large:
            return "请求头过大(最多" + BoundText(kRequestLimits.maxHeaderBytes) + ")";
        case http::status::payload_too_large:
            return "请求体过大(最多" + BoundText(kRequestLimits.maxBodyBytes) + ")";
        default:
            return "请求格式错误";
    }
}

// A reply of the terminal's HTTP interface: JSON, under its server name.
static std::shared_ptr<http::response<http::string_body>> JsonResponse(http::status status, unsigned version,
                                                                       std::string body, bool keepAlive) {
    auto res = std::make_shared<http::response<http::string_body>>(status, version);
    res->set(http::field::server, "terminal-simulator");
    res->set(http::field::content_type, "application/json;charset=UTF-8");
    res->body() = std::move(body);
    res->keep_alive(keepAlive);
    res->prepare_payload();
    return res;
}

class THttpSession : public TClosable, public std::enable_shared_from_this<THttpSession> {
public:
    THttpSession(std::shared_ptr<TNode> node, tcp::socket socket)
        : node_(std::move(node)), stream_(std::move(socket)) {
        owner = node_.get();
    }
    ~THttpSession() override { node_->core.Unregister(this); }

    void Start() {
        if (!node_->core.Register(shared_from_this())) {
            beast::error_code ec;
            stream_.socket().close(ec);
            return;
        }
        asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->Read(); });
    }

    void Close() override {
        asio::post(stream_.get_executor(), [self = shared_from_this()] { self->Shutdown(); });
    }

private:
    void Read() {
        parser_.emplace();
        LimitRequest(*parser_, kRequestLimits);
        stream_.expires_after(kRequestTimeout);
        AsyncReadRequest(stream_, buffer_, *parser_, nullptr,
                         [self = shared_from_this()](beast::error_code ec) { self->OnRead(ec); });
    }

    void OnRead(beast::error_code ec) {
        if (ec) {
            if (const auto refusal = RefusalFor(ec)) return Refuse(*refusal, RefusalText(*refusal));
            return Shutdown();
        }
        if (node_->restarting || node_->core.Stopping()) return Shutdown();
        Handle();
    }

    void Handle() {
        TCore& core = node_->core;
        const auto& req = parser_->get();
        const std::string_view target(req.target().data(), req.target().size());
        const size_t q = target.find('?');
        TRequest r;
        r.method = std::string(req.method_string());
        r.path = DecodePercent(target.substr(0, q), false);
        if (!r.path.empty() && r.path.front() == '/') r.path.erase(0, 1);
        TCallbackParams params;
        if (!ReadRequestParams(req, kRequestLimits.maxParams, params))
            return Refuse(http::status::payload_too_large, "参数过多");
        r.params = params.Items();

        TEffects effects;
        TReply reply;
        if (r.path.rfind("sim/", 0) == 0 && core.control)
            reply = core.control(*node_, r);
        else
            reply = node_->terminal.Handle(r, effects);
        ++core.counters.requests;
        if (core.Logging())
            core.Log(node_->terminal.Address() + " " + r.method + " /" + r.path + " " +
                     std::to_string(reply.status) + " " + (reply.success ? "ok" : "refused") +
                     (reply.msg.empty() ? "" : ": " + reply.msg));

        Write(JsonResponse(static_cast<http::status>(reply.status), req.version(), std::move(reply.body),
                           req.keep_alive() && !effects.restart),
              std::move(effects));
    }

    void Refuse(http::status status, const std::string& msg) {
        ++node_->core.counters.requests;
        if (node_->core.Logging())
            node_->core.Log(node_->terminal.Address() + " refused " +
                            std::to_string(static_cast<int>(status)) + ": " + msg);
        Write(JsonResponse(status, 11, JsonReplyText(false, msg, ""), false), {});
    }

    void Write(std::shared_ptr<http::response<http::string_body>> res, TEffects effects) {
        stream_.expires_after(kRequestTimeout);
        auto* raw = res.get();
        http::async_write(stream_, *raw,
                          [self = shared_from_this(), res = std::move(res), effects = std::move(effects)](
                              beast::error_code ec, std::size_t) mutable {
                              // The reply is out before the terminal acts on it (a restart closes this
                              // connection).
                              for (TEvent& e : effects.events) self->node_->Post(std::move(e));
                              if (effects.restart) self->node_->BeginRestart();
                              if (ec || !res->keep_alive()) return self->Shutdown();
                              self->Read();
                          });
    }

    void Shutdown() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream_.close();
    }

    std::shared_ptr<TNode> node_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
};

// ---- one callback on its way, with its retries ----

class TPost : public TClosable, public std::enable_shared_from_this<TPost> {
public:
    TPost(std::shared_ptr<TNode> node, TEvent event, THttpUrl url)
        : node_(std::move(node)),
          core_(node_->core),
          event_(std::move(event)),
          url_(std::move(url)),
          strand_(asio::make_strand(core_.ioc)),
          resolver_(strand_),
          timer_(strand_) {
        owner = node_.get();
        session = false;
        ++core_.counters.offered;
        ++core_.counters.inFlight;
        if (event_.kind == TEvent::Kind::Heartbeat) ++core_.counters.heartbeatsOffered;
    }
    ~TPost() override {
        if (!done_) Finish(false, "abandoned at stop");
        core_.Unregister(this);
    }

    void Start() {
        if (!core_.Register(shared_from_this())) return Finish(false, "simulator stopping");
        asio::dispatch(strand_, [self = shared_from_this()] { self->Attempt(); });
    }

    void Close() override {
        asio::post(strand_, [self = shared_from_this()] {
            self->closed_ = true;
            self->timer_.cancel();
            self->resolver_.cancel();
            if (self->stream_) self->stream_->close();
        });
    }

private:
    void Attempt() {
        if (done_) return;
        if (closed_ || core_.Stopping()) return Finish(false, "simulator stopping");
        ++attempts_;
        // Nothing of the last attempt carries over: what a broken answer left unread is no part of the next.
        buffer_.clear();
        res_.reset();
        stream_.emplace(strand_);
        stream_->expires_after(core_.options.callbackTimeout);
        beast::error_code ec;
        const auto addr = asio::ip::make_address(url_.host, ec);
        if (!ec) return Connect(std::vector<tcp::endpoint>{{addr, url_.port}});
        resolver_.async_resolve(
            url_.host, std::to_string(url_.port),
            [self = shared_from_this()](beast::error_code e, tcp::resolver::results_type results) {
                if (e) return self->Failed("cannot resolve " + self->url_.host + ": " + e.message());
                self->Connect(std::vector<tcp::endpoint>(results.begin(), results.end()));
            });
    }

    void Connect(std::vector<tcp::endpoint> endpoints) {
        stream_->async_connect(endpoints,
                               [self = shared_from_this()](beast::error_code e, const tcp::endpoint&) {
                                   if (e) return self->Failed("connect: " + e.message());
                                   self->Send();
                               });
    }

    void Send() {
        req_ = {http::verb::post, url_.target, 11};
        req_.set(http::field::host, HostPort(url_.host, url_.port));
        req_.set(http::field::user_agent, "terminal-simulator");
        req_.set(http::field::content_type, "application/x-www-form-urlencoded");
        TFieldList fields;
        for (const auto& [k, v] : event_.fields) fields.Set(k, v);
        req_.body() = FormBody(fields);
        req_.keep_alive(false);
        req_.prepare_payload();
        http::async_write(*stream_, req_, [self = shared_from_this()](beast::error_code e, std::size_t) {
            if (e) return self->Failed("send: " + e.message());
            self->res_.emplace();
            self->res_->body_limit(1u << 20);
            http::async_read(*self->stream_, self->buffer_, *self->res_,
                             [self](beast::error_code e2, std::size_t) { self->OnReply(e2); });
        });
    }

    void OnReply(beast::error_code ec) {
        if (ec) return Failed("no answer: " + ec.message());
        const unsigned status = res_->get().result_int();
        beast::error_code ignored;
        stream_->socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_->close();
        if (status >= 200 && status < 300) return Finish(true, {});
        if (status >= 500) return Failed("status " + std::to_string(status));
        Finish(false, "refused with status " + std::to_string(status));  // retrying would not change it
    }

    void Failed(const std::string& why) {
        if (stream_) stream_->close();
        const auto& pauses = core_.options.retryPauses;
        if (closed_ || core_.Stopping() || attempts_ > pauses.size()) return Finish(false, why);
        timer_.expires_after(pauses[attempts_ - 1]);
        timer_.async_wait([self = shared_from_this(), why](beast::error_code e) {
            if (e) return self->Finish(false, why);
            self->Attempt();
        });
    }

    void Finish(bool delivered, const std::string& why) {
        if (done_) return;
        done_ = true;
        --core_.counters.inFlight;
        const std::string& address = node_->terminal.Address();
        if (delivered) {
            ++core_.counters.delivered;
            if (event_.kind == TEvent::Kind::Heartbeat) ++core_.counters.heartbeatsDelivered;
            if (core_.Logging())
                core_.Log(address + " " + event_.summary + " -> " + event_.url + " delivered" +
                          (attempts_ > 1 ? " (attempt " + std::to_string(attempts_) + ")" : ""));
            return;
        }
        ++core_.counters.kept;
        core_.Keep({address, event_.summary, event_.url, why});
        if (core_.Logging())
            core_.Log(address + " " + event_.summary + " -> " + event_.url + " kept after " +
                      std::to_string(attempts_) + " attempt(s): " + why);
    }

    std::shared_ptr<TNode> node_;
    TCore& core_;
    TEvent event_;
    THttpUrl url_;
    TStrand strand_;
    tcp::resolver resolver_;
    asio::steady_timer timer_;
    std::optional<beast::tcp_stream> stream_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> req_;
    std::optional<http::response_parser<http::string_body>> res_;
    std::size_t attempts_ = 0;
    bool closed_ = false;
    bool done_ = false;
};

// ---- the record-push server's connections ----

class TPushSession : public TClosable, public std::enable_shared_from_this<TPushSession> {
public:
    TPushSession(TCore& core, tcp::socket socket) : core_(core), socket_(std::move(socket)) {
        session = false;
    }
    ~TPushSession() override { core_.Unregister(this); }

    bool Start() {
        if (!core_.Register(shared_from_this())) return false;
        asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->ReadLine(); });
        return true;
    }
    void Close() override {
        asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Shutdown(); });
    }
    void Send(std::string frame) {
        asio::post(socket_.get_executor(), [self = shared_from_this(), frame = std::move(frame)]() mutable {
            if (!self->socket_.is_open()) return;
            if (self->out_.size() >= 1000) return self->Shutdown();  // a console that does not read
            self->out_.push_back(std::move(frame));
            if (self->out_.size() == 1) self->WriteNext();
        });
    }
    bool Open() const { return socket_.is_open(); }

private:
    void ReadLine() {
        asio::async_read_until(socket_, asio::dynamic_buffer(in_, kMaxPushLineLength + 2), '\n',
                               [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                   if (ec) return self->Shutdown();  // closed, or a line too long
                                   const std::string line = TakeLine(self->in_, n);
                                   if (self->core_.Logging() && !line.empty())
                                       self->core_.Log("push: console says " + line.substr(0, 200));
                                   self->ReadLine();
                               });
    }
    void WriteNext() {
        asio::async_write(socket_, asio::buffer(out_.front()),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return self->Shutdown();
                              ++self->core_.counters.pushFrames;
                              // Shut down while the frame was on its way: the queue is already empty.
                              if (self->out_.empty()) return;
                              self->out_.pop_front();
                              if (!self->out_.empty()) self->WriteNext();
                          });
    }
    void Shutdown() {
        beast::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_both, ec);
        socket_.close(ec);
        out_.clear();
    }

    TCore& core_;
    tcp::socket socket_;
    std::string in_;  // read past the last line
    std::deque<std::string> out_;
};

// ---- one terminal's servers ----

bool TNode::Open(std::string& error) {
    const std::string& a = terminal.Address();
    return OpenAcceptor(http, a, core.options.httpPort, error) &&
           OpenAcceptor(ftp, a, core.options.ftpPort, error);
}

void TNode::AcceptHttp() {
    AcceptEach(http, core.ioc, [self = shared_from_this()](tcp::socket socket) {
        if (self->core.Stopping()) return false;
        std::make_shared<THttpSession>(self, std::move(socket))->Start();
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

namespace {
std::chrono::steady_clock::duration Seconds(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}
}  // namespace

void TNode::Run(std::size_t count) {
    asio::post(strand, [self = shared_from_this(), count] {
        self->AcceptHttp();
        self->AcceptFtp();
        const auto now = std::chrono::steady_clock::now();
        // Terminals spread their ticks over the period instead of all firing at once.
        const double share = static_cast<double>(self->index) / static_cast<double>(count);
        if (const double p = self->core.options.recognizeEverySeconds; p > 0)
            self->Every(self->recognizeTimer, now + Seconds(p * (1 + share)), p, [self] {
                // Now and then a face nobody registered.
                const bool stranger = self->random_() % 5 == 0;
                TEvent e;
                std::string error;
                if (self->terminal.Recognize({}, stranger, false, e, error)) self->Post(std::move(e));
            });
        if (const double p = self->core.options.heartbeatEverySeconds; p > 0)
            self->Every(self->heartbeatTimer, now + Seconds(p * share), p,
                        [self] { self->Post(self->terminal.Heartbeat()); });
    });
}

void TNode::Every(asio::steady_timer& timer, asio::steady_timer::time_point at, double seconds,
                  std::function<void()> tick) {
    timer.expires_at(at);
    timer.async_wait([self = shared_from_this(), &timer, at, seconds,
                      tick = std::move(tick)](beast::error_code ec) mutable {
        if (ec || self->core.Stopping()) return;
        if (!self->restarting) tick();
        self->Every(timer, at + Seconds(seconds), seconds, std::move(tick));
    });
}

void TNode::CloseAcceptors() {
    beast::error_code ec;
    http.close(ec);
    ftp.close(ec);
}

void TNode::Shutdown() {
    asio::post(strand, [self = shared_from_this()] {
        self->CloseAcceptors();
        self->recognizeTimer.cancel();
        self->heartbeatTimer.cancel();
        self->restartTimer.cancel();
    });
}

void TNode::BeginRestart() {
    asio::post(strand, [self = shared_from_this()] {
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
            self->restarting = false;
            self->AcceptHttp();
            self->AcceptFtp();
            self->core.Log(self->terminal.Address() + " restarted");
        });
    });
}

void TNode::Post(TEvent event) {
    if (event.kind == TEvent::Kind::Recognition && core.broadcast) {
        Json frame = {{"action", kRecordAction},
                      {"deviceKey", event.deviceKey},
                      {"personGuid", event.personGuid},
                      {"showTime", event.showTime}};
        core.broadcast(CompactJson(frame) + "\r\n");
    }
    if (event.url.empty()) {
        ++core.counters.noAddress;
        if (event.kind != TEvent::Kind::Heartbeat && core.Logging())
            core.Log(terminal.Address() + " " + event.summary + " (no " + KindName(event.kind) +
                     " callback address set)");
        return;
    }
    THttpUrl url;
    if (!ParseHttpUrl(event.url, url) || core.counters.inFlight >= core.options.maxCallbacksInFlight) {
        ++core.counters.offered;
        ++core.counters.kept;
        core.Keep({terminal.Address(), event.summary, event.url, "too many callbacks in flight"});
        return;
    }
    std::make_shared<TPost>(shared_from_this(), std::move(event), std::move(url))->Start();
}

// ---- the simulator ----

struct TSimulator::Impl {
    explicit Impl(TSimOptions o) : core(std::make_unique<TCore>(std::move(o))) {}

    std::unique_ptr<TCore> core;  // first: outlives everything below
    std::vector<std::shared_ptr<TNode>> nodes;
    std::unique_ptr<tcp::acceptor> push;
    unsigned short pushPort = 0;
    std::mutex pushMu;
    std::vector<std::weak_ptr<TPushSession>> pushSessions;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    std::vector<std::thread> threads;
    mutable std::mutex runMu;
    bool running = false;
    bool stopped = false;

    void AcceptPush();
    void Broadcast(const std::string& frame);
    TReply Control(TNode& node, const TRequest& r);
    bool Load(std::string& error);
    bool Save(std::string& error);
    TSimStats Stats();
};

void TSimulator::Impl::AcceptPush() {
    AcceptEach(*push, core->ioc, [this](tcp::socket socket) {
        if (core->Stopping()) return false;
        auto s = std::make_shared<TPushSession>(*core, std::move(socket));
        if (s->Start()) {
            std::lock_guard lk(pushMu);
            pushSessions.push_back(s);
            core->Log("push: console linked");
        }
        return true;
    });
}

void TSimulator::Impl::Broadcast(const std::string& frame) {
    std::vector<std::shared_ptr<TPushSession>> live;
    {
        std::lock_guard lk(pushMu);
        std::erase_if(pushSessions, [](const std::weak_ptr<TPushSession>& w) { return w.expired(); });
        for (auto& w : pushSessions)
            if (auto s = w.lock()) live.push_back(std::move(s));
    }
    for (auto& s : live) s->Send(frame);
}

TReply TSimulator::Impl::Control(TNode& node, const TRequest& r) {
    if (r.path == "sim/recognize") {
        const std::string* personId = Param(r.params, "personId");
        TEvent e;
        std::string error;
        if (!node.terminal.Recognize(personId ? *personId : std::string(), Flag(r.params, "stranger"),
                                     Flag(r.params, "card"), e, error))
            return JsonReply(false, error);
        const Json data = {{"personId", e.personGuid}, {"time", e.showTime}, {"callback", e.url}};
        node.Post(std::move(e));
        return JsonReply(true, "recognition made", data);
    }
    if (r.path == "sim/heartbeat") {
        TEvent e = node.terminal.Heartbeat();
        const Json data = {{"callback", e.url}};
        node.Post(std::move(e));
        return JsonReply(true, "heartbeat made", data);
    }
    if (r.path == "sim/save") {
        std::string error;
        if (core->options.stateFile.empty()) return JsonReply(false, "no --state file given");
        if (!Save(error)) return JsonReply(false, error);
        return JsonReply(true, "state saved", core->options.stateFile);
    }
    if (r.path == "sim/stats") {
        const TSimStats s = Stats();
        return JsonReply(true, "ok",
                         {{"requests", s.requests},
                          {"ftpTransfers", s.ftpTransfers},
                          {"offered", s.offered},
                          {"delivered", s.delivered},
                          {"kept", s.kept},
                          {"inFlight", s.inFlight},
                          {"noAddress", s.noAddress},
                          {"heartbeatsOffered", s.heartbeatsOffered},
                          {"heartbeatsDelivered", s.heartbeatsDelivered},
                          {"pushFrames", s.pushFrames},
                          {"pushClients", s.pushClients},
                          {"persons", node.terminal.PersonCount()},
                          {"faces", node.terminal.FaceCount()},
                          {"records", node.terminal.RecordCount()}});
    }
    return JsonReply(false, "unknown simulator path: /" + r.path, "", 404);
}

bool TSimulator::Impl::Load(std::string& error) {
    const std::string& file = core->options.stateFile;
    if (file.empty() || !std::filesystem::exists(file)) return true;  // a new file is written at stop
    const TFileRead read = ReadWholeFile(QString::fromStdString(file));
    Json state;
    std::string why;
    if (!read) why = read.reason.toStdString();
    if (!read || !ParseJson(std::string_view(read.bytes.constData(), static_cast<size_t>(read.bytes.size())),
                            state, why)) {
        error = "cannot read state file " + file + ": " + why;
        return false;
    }
    const Json* terminals = Member(state, "terminals");
    if (!terminals || !terminals->is_array()) {
        error = "state file " + file + " has no \"terminals\" list";
        return false;
    }
    for (std::size_t i = 0; i < nodes.size() && i < terminals->size(); ++i)
        if (!nodes[i]->terminal.LoadState((*terminals)[i], error)) return false;
    return true;
}

bool TSimulator::Impl::Save(std::string& error) {
    const std::string& file = core->options.stateFile;
    Json terminals = Json::array();
    for (auto& n : nodes) terminals.push_back(n->terminal.SaveState());
    const Json state = {{"terminals", std::move(terminals)}};
    const std::string text = state.dump(1, ' ', false, Json::error_handler_t::replace) + '\n';
    const TFileReplaced written =
        WriteFileReplacing(QString::fromStdString(file), QByteArray::fromStdString(text));
    if (!written) {
        const char* what = written.fault == TFileReplaced::TFault::Replace ? "cannot replace state file "
                                                                           : "cannot write state file ";
        error = what + file + ": " + written.reason.toStdString();
        return false;
    }
    return true;
}

TSimStats TSimulator::Impl::Stats() {
    const TCounters& c = core->counters;
    TSimStats s;
    s.requests = c.requests;
    s.ftpTransfers = c.ftpTransfers;
    s.offered = c.offered;
    s.delivered = c.delivered;
    s.kept = c.kept;
    s.inFlight = c.inFlight;
    s.noAddress = c.noAddress;
    s.heartbeatsOffered = c.heartbeatsOffered;
    s.heartbeatsDelivered = c.heartbeatsDelivered;
    s.pushFrames = c.pushFrames;
    std::lock_guard lk(pushMu);
    for (auto& w : pushSessions)
        if (auto p = w.lock(); p && p->Open()) ++s.pushClients;
    return s;
}

TSimulator::TSimulator(TSimOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

TSimulator::~TSimulator() {
    Stop();
}

bool TSimulator::Start(std::string& error) {
    std::lock_guard lk(impl_->runMu);
    Impl& m = *impl_;
    if (m.running || m.stopped) {
        error = "the simulator runs once";
        return false;
    }
    const TSimOptions& o = m.core->options;
    std::vector<std::string> addresses;
    if (o.count == 1 && o.address.find(':') != std::string::npos)
        addresses = {o.address};
    else if (!ConsecutiveAddresses(o.address, o.count, addresses, error))
        return false;

    // Two listening sockets per terminal, and room for their connections.
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max && rl.rlim_cur < o.count * 4 + 256) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }

    for (std::size_t i = 0; i < addresses.size(); ++i)
        m.nodes.push_back(std::make_shared<TNode>(*m.core, i, addresses[i]));
    const auto undo = [&] {
        for (auto& n : m.nodes) n->CloseAcceptors();
        m.nodes.clear();
        m.push.reset();
        return false;
    };
    if (!m.Load(error)) return undo();
    if (o.seed)
        for (auto& n : m.nodes)
            if (n->terminal.RecordCount() == 0) n->terminal.Seed();
    for (auto& n : m.nodes)
        if (!n->Open(error)) return undo();
    if (o.pushPort) {
        m.push = std::make_unique<tcp::acceptor>(asio::make_strand(m.core->ioc));
        if (!OpenAcceptor(*m.push, addresses.front(), o.pushPort, error)) return undo();
        m.pushPort = m.push->local_endpoint().port();
        m.core->broadcast = [&m](const std::string& frame) { m.Broadcast(frame); };
        asio::post(m.push->get_executor(), [&m] { m.AcceptPush(); });
    }
    m.core->control = [&m](TNode& node, const TRequest& r) { return m.Control(node, r); };
    for (auto& n : m.nodes) n->Run(m.nodes.size());
    m.guard.emplace(m.core->ioc.get_executor());
    for (unsigned i = 0; i < std::max(1u, o.threads); ++i)
        m.threads.emplace_back([&m] {
            RunIoThread(m.core->ioc, [&m](const std::exception& e) {
                m.core->Log(std::string("simulator: ") + e.what());
            });
        });
    m.running = true;
    return true;
}

void TSimulator::Stop() {
    std::lock_guard lk(impl_->runMu);
    Impl& m = *impl_;
    if (!m.running) return;
    m.running = false;
    m.stopped = true;
    m.core->stopping = true;
    for (auto& n : m.nodes) n->Shutdown();
    if (m.push)
        asio::post(m.push->get_executor(), [&m] {
            beast::error_code ec;
            m.push->close(ec);
        });
    m.core->CloseAll();
    m.guard.reset();
    // Everything is closed, so the pool runs out of work by itself; a stuck handler is cut short.
    std::mutex doneMu;
    std::condition_variable doneCv;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock wl(doneMu);
        if (!doneCv.wait_for(wl, 3s, [&] { return done; })) m.core->ioc.stop();
    });
    for (auto& t : m.threads) t.join();
    m.threads.clear();
    {
        std::lock_guard dl(doneMu);
        done = true;
    }
    doneCv.notify_all();
    watchdog.join();
    if (!m.core->options.stateFile.empty()) {
        std::string error;
        if (!m.Save(error)) m.core->Log(error);
    }
}

bool TSimulator::Running() const {
    std::lock_guard lk(impl_->runMu);
    return impl_->running;
}

std::size_t TSimulator::Count() const {
    return impl_->nodes.size();
}

TTerminal& TSimulator::Terminal(std::size_t index) {
    return impl_->nodes.at(index)->terminal;
}

unsigned short TSimulator::PushPort() const {
    return impl_->pushPort;
}

bool TSimulator::Recognize(std::size_t index, const std::string& personId, bool stranger, bool card,
                           std::string& error) {
    if (index >= impl_->nodes.size()) {
        error = "no terminal " + std::to_string(index);
        return false;
    }
    TNode& node = *impl_->nodes[index];
    TEvent e;
    if (!node.terminal.Recognize(personId, stranger, card, e, error)) return false;
    node.Post(std::move(e));
    return true;
}

void TSimulator::Heartbeat(std::size_t index) {
    if (index >= impl_->nodes.size()) return;
    impl_->nodes[index]->Post(impl_->nodes[index]->terminal.Heartbeat());
}

bool TSimulator::SaveState(std::string& error) {
    if (impl_->core->options.stateFile.empty()) {
        error = "no state file given";
        return false;
    }
    return impl_->Save(error);
}

TSimStats TSimulator::Stats() const {
    return impl_->Stats();
}

std::vector<TKeptEvent> TSimulator::Kept() const {
    return impl_->core->Kept();
}

bool ConsecutiveAddresses(const std::string& first, std::size_t count, std::vector<std::string>& out,
                          std::string& error) {
    beast::error_code ec;
    const auto start = asio::ip::make_address_v4(first, ec);
    if (ec) {
        error = "not an IPv4 address: " + first;
        return false;
    }
    if (count == 0 || std::uint64_t(start.to_uint()) + count - 1 > 0xFFFFFFFFull) {
        error = "the range of " + std::to_string(count) + " addresses from " + first + " does not fit";
        return false;
    }
    out.clear();
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(asio::ip::address_v4(start.to_uint() + static_cast<std::uint32_t>(i)).to_string());
    return true;
}

}  // namespace vantor::sim
