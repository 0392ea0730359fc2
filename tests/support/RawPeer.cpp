/*
 * Accepts TCP connections and hands each to the test's script on its own thread, leaving the
 * script in charge of every byte sent. ReadRequest and Write are the helpers a script calls on its
 * socket. The destructor must wake the accepting thread and then any script blocked on a socket
 * before it can join them.
 */
#include "RawPeer.h"

namespace testsupport {

namespace asio = boost::asio;
using asio::ip::tcp;

RawPeer::RawPeer(const std::string& address, unsigned short port, Script script)
    : acceptor_(io_), script_(std::move(script)) {
    const tcp::endpoint ep(asio::ip::make_address(address), port);
    acceptor_.open(ep.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    acceptThread_ = std::thread([this] {
        for (;;) {
            // Shared between the session thread and sockets_, so the destructor can shut the
            // socket down while a script is blocked on it.
            auto socket = std::make_shared<Socket>(io_);
            boost::system::error_code ec;
            acceptor_.accept(*socket, ec);
            // The destructor's own connection is accepted without error, so stopping_ has to be
            // tested too; that connection is not counted.
            if (ec || stopping_) return;
            const int index = ++connections_;
            std::lock_guard lock(mutex_);
            sockets_.push_back(socket);
            sessions_.emplace_back([this, socket, index] {
                try {
                    script_(*socket, index);
                } catch (const std::exception&) {
                    // the client went away mid-script
                }
                boost::system::error_code ignored;
                socket->shutdown(tcp::socket::shutdown_both, ignored);
                socket->close(ignored);
            });
        }
    });
}

RawPeer::~RawPeer() {
    stopping_ = true;
    boost::system::error_code ec;
    // Wakes the accepting thread, then every script blocked on its socket.
    {
        tcp::socket poke(io_);
        poke.connect(acceptor_.local_endpoint(), ec);
    }
    // After this join no session can be added, so the list taken below is complete.
    acceptThread_.join();
    acceptor_.close(ec);
    std::vector<std::thread> sessions;
    {
        std::lock_guard lock(mutex_);
        for (auto& s : sockets_) s->shutdown(tcp::socket::shutdown_both, ec);
        sessions.swap(sessions_);
    }
    // Waits for each script to return, so a script must not loop on without touching its socket.
    for (auto& t : sessions) t.join();
}

std::string RawPeer::ReadRequest(Socket& socket) {
    std::string data;
    char buf[4096];
    boost::system::error_code ec;
    size_t headerEnd;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        const size_t n = socket.read_some(asio::buffer(buf), ec);
        if (ec) return {};
        data.append(buf, n);
    }
    size_t length = 0;
    std::string lower = data.substr(0, headerEnd);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The search runs on a lowercased copy, and 15 is the length of "content-length:". Without
    // that header the body counts as empty.
    if (const size_t at = lower.find("content-length:"); at != std::string::npos)
        length = std::stoul(lower.substr(at + 15));
    // The 4 is the blank line's "\r\n\r\n": with headerEnd 100 and a length of 12, reading goes on
    // until 116 bytes are there.
    while (data.size() < headerEnd + 4 + length) {
        const size_t n = socket.read_some(asio::buffer(buf), ec);
        if (ec) return {};
        data.append(buf, n);
    }
    // Only complete requests count; one cut off midway has returned empty above.
    ++requests_;
    return data;
}

bool RawPeer::Write(Socket& socket, const std::string& bytes) {
    boost::system::error_code ec;
    asio::write(socket, asio::buffer(bytes), ec);
    return !ec;
}

}  // namespace testsupport
