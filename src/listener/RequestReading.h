#pragma once
// Serving one HTTP request with Beast, as the callback listener and the simulated terminal both do: opening
// the listening socket, reading the request (with "100 Continue" when the peer asks for it), telling which
// failed reads deserve a refusal, and reading the request's parameters.
#include <utility>  // before Asio, whose coroutine header needs std::exchange

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "listener/CallbackParams.h"

namespace vantor {

// Opens, binds and listens on `endpoint`. The address can be taken back at once after a restart while old
// connections linger (not on Windows, where the same option would let another program share the port); an
// IPv6 socket takes IPv6 only, so that an IPv4 socket may share its port.
void OpenListening(boost::asio::ip::tcp::acceptor& acceptor, const boost::asio::ip::tcp::endpoint& endpoint,
                   boost::beast::error_code& ec);

// What a failed read of a request deserves: a refusal with this status (the header or body too large, a
// request that does not parse), or nothing: the peer went away, timed out or the server stops, and the
// connection just closes.
std::optional<boost::beast::http::status> RefusalFor(const boost::beast::error_code& ec);

// The request's parameters: the form body's when its content type is a form, then the query string's. False
// when they come to more than `maxParams`.
bool ReadRequestParams(const boost::beast::http::request<boost::beast::http::string_body>& req,
                       std::size_t maxParams, TCallbackParams& params);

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
