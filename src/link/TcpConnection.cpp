#include "link/TcpConnection.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <future>

#ifdef _WIN32
#include <winsock2.h>
#include <mstcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include "core/Fields.h"
#include "core/PushLink.h"
#include "core/JsonText.h"

namespace vantor {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

std::string Describe(const error_code& ec) {
    if (ec == asio::error::eof) return "Connection Closed Gracefully.";
    if (ec == asio::error::operation_aborted) return "Connection closed.";
    return ec.message();
}

// Each character outside ASCII becomes one "?" (an invalid byte counts as a character of its own).
std::string AsciiOnly(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const auto c = NextUtf8(text, i);
        out += c && *c < 0x80 ? static_cast<char>(*c) : '?';
    }
    return out;
}

}  // namespace

TLinkIo::TLinkIo() : thread_([this] { io_.run(); }) {}

TLinkIo::~TLinkIo() {
    work_.reset();
    io_.stop();
    thread_.join();
}

TTcpConnection::TTcpConnection(std::shared_ptr<TLinkIo> io)
    : io_(std::move(io)), strand_(asio::make_strand(io_->Context())) {}

TTcpConnection::~TTcpConnection() {
    // The socket is closed on its strand; waiting for that keeps the context from touching a freed socket.
    std::promise<void> done;
    asio::dispatch(strand_, [this, &done] {
        error_code ignored;
        socket_.close(ignored);
        done.set_value();
    });
    done.get_future().wait();
}

std::pair<error_code, std::size_t> TTcpConnection::Run(const std::function<void(TDone)>& start) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) throw TLinkError("Connection closed.");
    }
    std::promise<std::pair<error_code, std::size_t>> result;
    asio::dispatch(strand_, [&] {
        start([&result](const error_code& ec, std::size_t n) { result.set_value({ec, n}); });
    });
    return result.get_future().get();
}

void TTcpConnection::Connect(const std::string& host, unsigned short port) {
    std::vector<tcp::endpoint> endpoints;
    error_code ec;
    if (const auto address = asio::ip::make_address_v4(host, ec); !ec) {
        endpoints.emplace_back(address, port);
    } else {
        // A name: looked up here, on the thread that drives the connection.
        tcp::resolver resolver(io_->Context());
        for (const auto& entry : resolver.resolve(tcp::v4(), host, std::to_string(port), ec))
            endpoints.push_back(entry.endpoint());
        if (ec) throw TLinkError(Describe(ec));
    }
    // The socket is opened here rather than by a connect over the whole list, which would report a socket
    // that cannot be opened (out of descriptors) as an aborted connect.
    error_code result = asio::error::host_not_found;
    for (const tcp::endpoint& endpoint : endpoints) {
        result = Run([&](TDone done) {
                     error_code opened;
                     socket_.close(opened);
                     socket_.open(endpoint.protocol(), opened);
                     if (opened) return done(opened, 0);
                     socket_.async_connect(endpoint, [done](const error_code& e) { done(e, 0); });
                 }).first;
        if (!result) break;
    }
    if (result) throw TLinkError(Describe(result));
    std::lock_guard lock(mutex_);
    handle_ = socket_.native_handle();
}

std::string TTcpConnection::WriteLn(std::string_view line) {
    std::string bytes = AsciiOnly(line) + "\r\n";
    const auto [result, ignored] =
        Run([&](TDone done) { asio::async_write(socket_, asio::buffer(bytes), std::move(done)); });
    if (result) throw TLinkError(Describe(result));
    return bytes;
}

std::string TTcpConnection::ReadLn() {
    // A line that came with an earlier one is taken without the socket, even once the link is closed.
    std::size_t n = pending_.find('\n');
    if (n != std::string::npos) {
        ++n;
    } else {
        // Room for the longest line, a CR and the LF; a buffer full without a LF is a line too long.
        const auto [result, got] = Run([&](TDone done) {
            asio::async_read_until(socket_, asio::dynamic_buffer(pending_, kMaxPushLineLength + 2), '\n',
                                   std::move(done));
        });
        if (result == asio::error::not_found) throw TLinkError("Max line length exceeded.");
        if (result) throw TLinkError(Describe(result));
        n = got;
    }
    std::string line = TakeLine(pending_, n);
    if (line.size() > kMaxPushLineLength) throw TLinkError("Max line length exceeded.");
    return line;
}

void TTcpConnection::Close() {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        handle_.reset();
    }
    // The socket is closed on its strand, which makes a pending operation complete with an error. With
    // nothing in flight the next Run refuses at once.
    asio::post(strand_, [this] {
        error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    });
}

bool TTcpConnection::Closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

TSocketHandle TTcpConnection::NativeHandle() {
    return socket_.native_handle();
}

std::optional<TTcpConnection::TKeepAlive> TTcpConnection::KeepAlive() const {
    std::lock_guard lock(mutex_);  // the socket is closed only after Close() has cleared handle_
    if (!handle_) return std::nullopt;
    TKeepAlive k;
    int on = 0;
#ifdef _WIN32
    int len = sizeof on;
    if (getsockopt(*handle_, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<char*>(&on), &len) != 0)
        return std::nullopt;
    k.on = on != 0;
    k.idleMs = k.intervalMs = -1;  // the per-socket timing cannot be read back here
#else
    socklen_t len = sizeof on;
    if (getsockopt(*handle_, SOL_SOCKET, SO_KEEPALIVE, &on, &len) != 0) return std::nullopt;
    k.on = on != 0;
    int idle = 0, interval = 0;
    len = sizeof idle;
    k.idleMs = getsockopt(*handle_, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &len) == 0 ? idle * 1000 : -1;
    len = sizeof interval;
    k.intervalMs =
        getsockopt(*handle_, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &len) == 0 ? interval * 1000 : -1;
#endif
    return k;
}

void ApplyKeepAlive(TSocketHandle socket, const std::function<void(const std::string&)>& show) {
#ifdef _WIN32
    const DWORD on = 1;
    if (setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on) != 0)
        show(kKeepAliveOnError);
    tcp_keepalive in{1, kKeepAliveIdleMs, kKeepAliveIntervalMs};
    tcp_keepalive out{};
    DWORD returned = 0;
    if (WSAIoctl(socket, SIO_KEEPALIVE_VALS, &in, sizeof in, &out, sizeof out, &returned, nullptr, nullptr) ==
        SOCKET_ERROR)
        show(kKeepAliveTimingError);
#else
    const int on = 1;
    if (setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) show(kKeepAliveOnError);
    // The system counts whole seconds here.
    const int idle = static_cast<int>(kKeepAliveIdleMs / 1000);
    const int interval = static_cast<int>(kKeepAliveIntervalMs / 1000);
    const bool idleSet = setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0;
    const bool intervalSet = setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0;
    if (!idleSet || !intervalSet) show(kKeepAliveTimingError);
#endif
}

std::string HelloFrame(const std::string& appId, const std::string& deviceKey) {
    // CompactJson writes members in name order, which is the frame's order: action, appId, data.
    Json frame = Json::object();
    frame["action"] = kHelloAction;
    frame["appId"] = appId;
    frame["data"] = Json::array({Json::object({{"deviceKey", deviceKey}})});
    return CompactJson(frame);
}

}  // namespace vantor
