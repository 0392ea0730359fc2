#pragma once
// Serving with Asio and Beast, as the callback listener and the simulated terminal both do: opening the
// listening socket, accepting connections, running the I/O threads, reading a request (with "100 Continue"
// when the peer asks for it) and telling which failed reads deserve a refusal.
#include <utility>  // before Asio, whose coroutine header needs std::exchange

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "listener/RequestLimits.h"

namespace vantor {

// Opens, binds and listens on `endpoint`. The address can be taken back at once after a restart while old
// connections linger (not on Windows, where the same option would let another program share the port); an
// IPv6 socket takes IPv6 only, so that an IPv4 socket may share its port.
void OpenListening(boost::asio::ip::tcp::acceptor& acceptor, const boost::asio::ip::tcp::endpoint& endpoint,
                   boost::beast::error_code& ec);

// Accepts connections on `acceptor` one after the other, each socket on a strand of its own from `ioc`, and
// gives each to `take`, which returns whether to go on accepting (a server at its bound stops and calls this
// again later). A failed accept (out of descriptors, a connection reset before it was taken) is tried again
// 100 ms later, and counted in `retries` when given; a closed acceptor ends the loop. Whatever the server
// must keep alive, `take` holds; `retries` lives as long as `acceptor`.
template <class Take>
void AcceptEach(boost::asio::ip::tcp::acceptor& acceptor, boost::asio::io_context& ioc, Take take,
                std::atomic<std::uint64_t>* retries = nullptr) {
    namespace asio = boost::asio;
    acceptor.async_accept(asio::make_strand(ioc),
                          [&acceptor, &ioc, take = std::move(take), retries](
                              boost::beast::error_code ec, asio::ip::tcp::socket socket) mutable {
                              if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
                              if (ec) {
                                  if (retries) ++*retries;
                                  auto retry = std::make_shared<asio::steady_timer>(
                                      acceptor.get_executor(), std::chrono::milliseconds(100));
                                  retry->async_wait([&acceptor, &ioc, retry, take = std::move(take),
                                                     retries](const boost::beast::error_code& e) mutable {
                                      if (!e) AcceptEach(acceptor, ioc, std::move(take), retries);
                                  });
                                  return;
                              }
                              if (take(std::move(socket)))
                                  AcceptEach(acceptor, ioc, std::move(take), retries);
                          });
}

// Runs `ioc` on the calling thread, one of a server's pool, until it runs out of work or is stopped. A
// handler that throws is told to `report` and the thread goes on: one bad request never ends the server.
void RunIoThread(boost::asio::io_context& ioc, const std::function<void(const std::exception& e)>& report);

// What a failed read of a request deserves: a refusal with this status (the header or body too large, a
// request that does not parse), or nothing: the peer went away, timed out or the server stops, and the
// connection just closes.
std::optional<boost::beast::http::status> RefusalFor(const boost::beast::error_code& ec);

// Sets the parser's header and body bounds from `limits`.
template <class Body>
void LimitRequest(boost::beast::http::request_parser<Body>& parser, const TRequestLimits& limits) {
    parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(limits.maxHeaderBytes, UINT32_MAX)));
    parser.body_limit(limits.maxBodyBytes);
}

// Reads one request into `parser`: its header, then, when the peer asks for it, writes "100 Continue"
// (`beforeBody(true)`) or not (`beforeBody(false)`), then reads the body, and calls `done(ec)`. The caller
// keeps stream, buffer and parser alive, as a session does by holding itself in `done`. `beforeBody` may
// set a new deadline for the body.
template <class Stream, class Buffer, class Body, class Done>
void AsyncReadRequest(Stream& stream, Buffer& buffer, boost::beast::http::request_parser<Body>& parser,
                      std::function<void(bool continued)> beforeBody, Done done) {
    namespace beast = boost::beast;
    namespace http = beast::http;
    auto readBody = [&stream, &buffer, &parser, beforeBody = std::move(beforeBody), done](
                        beast::error_code ec, bool continued) mutable {
        if (ec) return done(ec);
        if (beforeBody) beforeBody(continued);
        http::async_read(stream, buffer, parser,
                         [done = std::move(done)](beast::error_code e, std::size_t) mutable { done(e); });
    };
    http::async_read_header(
        stream, buffer, parser,
        [&stream, &parser, readBody = std::move(readBody)](beast::error_code ec, std::size_t) mutable {
            if (ec || !beast::iequals(parser.get()[http::field::expect], "100-continue"))
                return readBody(ec, false);
            auto go = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
            http::async_write(stream, *go,
                              [go, readBody = std::move(readBody)](beast::error_code e, std::size_t) mutable {
                                  readBody(e, true);
                              });
        });
}

}  // namespace vantor
