#pragma once
// One TCP connection of the push link: blocking connect, line write and line read for the thread that
// drives it, and a Close that any other thread may call to make the operation in flight fail at once.
// Also the connected-event step every link connection runs: keep-alive set-up, then the hello frame.
// Every connection of a link runs on one shared I/O context (TLinkIo): a connection costs one socket,
// no thread and no descriptor of its own beyond it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <memory>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

namespace vantor {

// Keep-alive timing asked of the system on every link socket.
constexpr unsigned kKeepAliveIdleMs = 5000;
constexpr unsigned kKeepAliveIntervalMs = 1000;

// The boxes of the connected-event step.
inline constexpr const char* kKeepAliveOnError = "setsockopt KeepAlive Error!";
inline constexpr const char* kKeepAliveTimingError = "WSAIoctl KeepAlive Error!";

// Any failure of a link connection; what() is the text shown to the user.
class TLinkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using TSocketHandle = boost::asio::ip::tcp::socket::native_handle_type;

// The I/O context the link's connections share, with the one thread that runs it. Connections hold it
// shared, so it outlives every socket on it.
class TLinkIo {
public:
    TLinkIo();
    ~TLinkIo();
    TLinkIo(const TLinkIo&) = delete;
    TLinkIo& operator=(const TLinkIo&) = delete;
    boost::asio::io_context& Context() { return io_; }

private:
    boost::asio::io_context io_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
    std::thread thread_;
};

class TTcpConnection {
public:
    explicit TTcpConnection(std::shared_ptr<TLinkIo> io);
    ~TTcpConnection();
    TTcpConnection(const TTcpConnection&) = delete;
    TTcpConnection& operator=(const TTcpConnection&) = delete;

    // IPv4, no time-out of our own: the system's connect time-out applies. A name is looked up on the
    // calling thread. Throws TLinkError.
    void Connect(const std::string& host, unsigned short port);
    // Sends `line` and CR LF; every character outside ASCII goes out as "?". Returns the bytes sent.
    // Throws TLinkError.
    std::string WriteLn(std::string_view line);
    // Waits as long as it takes for the next line: up to LF, a CR before it dropped. Throws TLinkError on a
    // closed or failed connection and on a line over kMaxPushLineLength.
    std::string ReadLn();

    // Any thread, any number of times: the operation in flight fails and every later one fails at once.
    void Close();
    bool Closed() const;

    // The socket, for the thread that drives the connection.
    TSocketHandle NativeHandle();

    struct TKeepAlive {
        bool on = false;
        int idleMs = 0;      // -1 where the system cannot report it
        int intervalMs = 0;  // -1 where the system cannot report it
    };
    // Reads the keep-alive options back from the socket; empty once closed. Any thread.
    std::optional<TKeepAlive> KeepAlive() const;

private:
    using TDone = std::function<void(const boost::system::error_code&, std::size_t)>;
    // Starts one asynchronous operation on the connection's strand and waits for it to complete; a Close
    // meanwhile cancels it. Returns the operation's error and byte count.
    std::pair<boost::system::error_code, std::size_t> Run(const std::function<void(TDone)>& start);

    std::shared_ptr<TLinkIo> io_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    boost::asio::ip::tcp::socket socket_{strand_};
    mutable std::mutex mutex_;  // guards closed_ and handle_ against a Close from another thread
    bool closed_ = false;
    std::optional<TSocketHandle> handle_;
    std::string pending_;  // bytes read past the last line
};

// The connected-event step: SO_KEEPALIVE on, then the keep-alive timing; each failure is shown through
// `show` with its own text and the step goes on.
void ApplyKeepAlive(TSocketHandle socket, const std::function<void(const std::string&)>& show);

// {"action":101,"appId":"A","data":[{"deviceKey":"D"}]}
std::string HelloFrame(const std::string& appId, const std::string& deviceKey);

}  // namespace vantor
