/*
 * Opens listening sockets, keeps I/O threads running past handler exceptions, and maps failed
 * reads to HTTP refusals. The three functions share no state and work only on their arguments.
 * Socket errors come back through ec, while handler exceptions go to report.
 */
#include "listener/HttpServing.h"

namespace vantor {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

void OpenListening(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp::endpoint& endpoint,
                   beast::error_code& ec) {
    acceptor.open(endpoint.protocol(), ec);
    if (ec) return;
    beast::error_code optional;  // neither option is worth failing for
#ifndef _WIN32
    acceptor.set_option(asio::socket_base::reuse_address(true), optional);
#endif
    // Has to come before bind, after which the option can no longer be changed.
    if (endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), optional);
    acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        // A separate code, so that closing does not overwrite the error the caller gets in ec.
        beast::error_code ignored;
        acceptor.close(ignored);
    }
}

void RunIoThread(asio::io_context& ioc, const std::function<void(const std::exception& e)>& report) {
    for (;;) {
        try {
            ioc.run();
            return;
        } catch (const std::exception& e) {
            // After a handler's exception run() may be called again without restart(), so the loop
            // simply re-enters it.
            report(e);
        }
    }
}

std::optional<http::status> RefusalFor(const beast::error_code& ec) {
    if (ec == http::error::header_limit) return http::status::request_header_fields_too_large;
    if (ec == http::error::body_limit) return http::status::payload_too_large;
    // Matches the parser's whole error category; the two limits belong to it as well, so they are
    // tested first or they would become 400.
    if (ec.category() == make_error_code(http::error::bad_method).category() &&
        ec != http::error::partial_message && ec != http::error::end_of_stream)
        return http::status::bad_request;
    return std::nullopt;
}

}  // namespace vantor
