#pragma once
// A TCP peer that misbehaves on purpose: each accepted connection runs a script that reads requests and
// writes whatever bytes it likes, with pauses. For faults a well-formed fake cannot show.
#include <utility>

#include <boost/asio.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class RawPeer {
public:
    using Socket = boost::asio::ip::tcp::socket;
    // `script` runs on a thread of its own per connection; `index` counts connections from 1.
    using Script = std::function<void(Socket& socket, int index)>;

    RawPeer(const std::string& address, unsigned short port, Script script);
    ~RawPeer();

    unsigned short port() const { return port_; }
    int connections() const { return connections_; }
    int requests() const { return requests_; }  // requests read through ReadRequest

    // Reads one HTTP request (header block and a Content-Length body); empty when the peer closed.
    std::string ReadRequest(Socket& socket);
    // Writes all of `bytes`; false when the peer has gone.
    static bool Write(Socket& socket, const std::string& bytes);

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    Script script_;
    unsigned short port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<int> requests_{0};
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    std::mutex mutex_;
    std::vector<std::thread> sessions_;
    std::vector<std::shared_ptr<Socket>> sockets_;
};

}  // namespace testsupport
