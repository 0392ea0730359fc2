// The terminal's HTTP interface: one session per connection reads requests within the bounds, hands them to
// TTerminal::Handle (or the simulator's own /sim/... paths), writes the reply and carries out its effects.
// The terminal's faults (Faults.h) show here: a reply held back, or one the terminal did not give.
#include "simulator/SimCore.h"  // Asio first

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <optional>
#include <sstream>

#include "core/Text.h"
#include "listener/CallbackParams.h"
#include "listener/HttpServing.h"
#include "listener/RequestTarget.h"

namespace vantor::sim {

namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;

namespace {

// The body has room for a picture in Base64 with some to spare.
constexpr TRequestLimits kRequestLimits{
    .maxHeaderBytes = 16 * 1024, .maxBodyBytes = 16u << 20, .maxParams = 10000};
constexpr auto kRequestTimeout = 30s;

// "16 KiB", "16 MiB": a bound in the largest binary unit it is a whole number of.
std::string BoundText(std::size_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// Why a request that could not be read is refused.
std::string RefusalText(http::status status) {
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
std::shared_ptr<http::response<http::string_body>> JsonResponse(http::status status, unsigned version,
                                                                std::string body, bool keepAlive) {
    auto res = std::make_shared<http::response<http::string_body>>(status, version);
    res->set(http::field::server, "terminal-simulator");
    res->set(http::field::content_type, "application/json;charset=UTF-8");
    res->body() = std::move(body);
    res->keep_alive(keepAlive);
    res->prepare_payload();
    return res;
}

// A reply in the terminal's place: the command is not carried out.
TReply FaultReply(const TDrawnReply& drawn) {
    switch (drawn.fault) {
        case TReplyFault::Http500:
            return JsonReply(false, "设备内部错误", "", 500);
        case TReplyFault::NotJson:
            return {200, "<html><body><h1>设备忙, 请稍后再试</h1></body></html>", false, "(not JSON)", {}};
        case TReplyFault::Refuse:
            return JsonReply(false, drawn.refuseMsg);
        case TReplyFault::None:
        case TReplyFault::Cut:
            break;
    }
    return {};
}

class THttpSession : public TClosable, public std::enable_shared_from_this<THttpSession> {
public:
    THttpSession(std::shared_ptr<TNode> node, tcp::socket socket)
        : node_(std::move(node)), stream_(std::move(socket)), delay_(stream_.get_executor()) {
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
        const std::string_view sent(req.target().data(), req.target().size());
        const std::optional<std::string> origin = OriginForm(sent);
        const std::string_view target = origin ? std::string_view(*origin) : sent;
        TRequest r;
        r.method = std::string(req.method_string());
        r.path = DecodePercent(target.substr(0, target.find('?')), false);
        if (origin) r.path.erase(0, 1);
        TCallbackParams params;
        const auto contentType = req[http::field::content_type];
        if (!ReadRequestParams(std::string_view(contentType.data(), contentType.size()), req.body(), target,
                               kRequestLimits.maxParams, params))
            return Refuse(http::status::payload_too_large, "参数过多");
        r.params = params.Items();

        TEffects effects;
        TReply reply;
        TDrawnReply drawn;
        if (!origin) {
            reply = JsonReply(false, "未知的接口路径: " + r.path, "", 404);
        } else if (r.path.rfind("sim/", 0) == 0 && core.control) {
            reply = core.control(*node_, r);
        } else {
            drawn = node_->faults.DrawReply(r.path);
            const bool answered = drawn.fault == TReplyFault::None || drawn.fault == TReplyFault::Cut;
            reply = answered ? node_->terminal.Handle(r, effects) : FaultReply(drawn);
        }
        ++core.counters.requests;
        if (core.Logging())
            core.Log(
                node_->terminal.Address() + " " + r.method + " /" + r.path + " " +
                std::to_string(reply.status) + " " + (reply.success ? "ok" : "refused") +
                (reply.msg.empty() ? "" : ": " + reply.msg) +
                (drawn.fault == TReplyFault::None ? ""
                                                  : std::string(" (fault ") + FaultName(drawn.fault) + ")") +
                (drawn.latency.count() ? " after " + std::to_string(drawn.latency.count()) + " ms" : ""));

        auto res = JsonResponse(static_cast<http::status>(reply.status), req.version(), std::move(reply.body),
                                req.keep_alive() && !effects.restart);
        if (reply.status == 405) res->set(http::field::allow, reply.allow);
        if (drawn.fault == TReplyFault::NotJson)
            res->set(http::field::content_type, "text/html;charset=UTF-8");
        // A HEAD is told the length of the body it would have had, and gets none: the next reply on the
        // connection must start where the client looks for it.
        if (req.method() == http::verb::head) res->body().clear();
        const bool cut = drawn.fault == TReplyFault::Cut;
        if (drawn.latency.count() == 0) return Write(std::move(res), std::move(effects), cut);
        delay_.expires_after(drawn.latency);
        delay_.async_wait([self = shared_from_this(), res = std::move(res), effects = std::move(effects),
                           cut](beast::error_code ec) mutable {
            if (ec) return self->Shutdown();
            self->Write(std::move(res), std::move(effects), cut);
        });
    }

    void Refuse(http::status status, const std::string& msg) {
        ++node_->core.counters.requests;
        if (node_->core.Logging())
            node_->core.Log(node_->terminal.Address() + " refused " +
                            std::to_string(static_cast<int>(status)) + ": " + msg);
        auto res = JsonResponse(status, 11, JsonReplyText(false, msg, ""), false);
        if (parser_ && parser_->is_header_done() && parser_->get().method() == http::verb::head)
            res->body().clear();
        Write(std::move(res), {});
    }

    // With `cut`, the header and half the body go out and the connection closes.
    void Write(std::shared_ptr<http::response<http::string_body>> res, TEffects effects, bool cut = false) {
        stream_.expires_after(kRequestTimeout);
        if (cut) {
            std::ostringstream whole;
            whole << *res;
            auto bytes = std::make_shared<std::string>(whole.str());
            bytes->resize(bytes->size() - res->body().size() + res->body().size() / 2);
            return asio::async_write(stream_, asio::buffer(*bytes),
                                     [self = shared_from_this(), bytes, effects = std::move(effects)](
                                         beast::error_code, std::size_t) mutable {
                                         self->CarryOut(effects);
                                         self->Shutdown();
                                     });
        }
        auto* raw = res.get();
        http::async_write(stream_, *raw,
                          [self = shared_from_this(), res = std::move(res), effects = std::move(effects)](
                              beast::error_code ec, std::size_t) mutable {
                              self->CarryOut(effects);
                              if (ec || !res->keep_alive()) return self->Shutdown();
                              self->Read();
                          });
    }

    // The reply is out before the terminal acts on it (a restart closes this connection).
    void CarryOut(TEffects& effects) {
        for (TEvent& e : effects.events) node_->Post(std::move(e));
        if (effects.restart) node_->BeginRestart();
    }

    void Shutdown() {
        beast::error_code ec;
        delay_.cancel();
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream_.close();
    }

    std::shared_ptr<TNode> node_;
    beast::tcp_stream stream_;
    asio::steady_timer delay_;  // a reply held back by the latency fault
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
};

}  // namespace

void StartHttpSession(std::shared_ptr<TNode> node, tcp::socket socket) {
    std::make_shared<THttpSession>(std::move(node), std::move(socket))->Start();
}

}  // namespace vantor::sim
