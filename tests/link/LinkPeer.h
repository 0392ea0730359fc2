#pragma once
// Test peers of the push link on loopback: a line server that records what each connection sends and
// sends, closes or stops on demand, and a test window that plays TfrmFaceOpenDemo for a TTcpLink.
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "link/TcpLink.h"

namespace linktest {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Accepts connections on address:port (port 0: a free one, kept across stop() and listen()).
class TLinePeer {
public:
    explicit TLinePeer(const std::string& address, unsigned short port = 0) : address_(address), port_(port) {
        listen();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~TLinePeer() {
        stop();
        work_.reset();
        io_.stop();
        thread_.join();
    }

    unsigned short port() const { return port_; }

    // Opens the listener again on the same port.
    void listen() {
        Sync([this] {
            acceptor_ = std::make_unique<tcp::acceptor>(io_);
            const tcp::endpoint ep(asio::ip::make_address(address_), port_);
            acceptor_->open(ep.protocol());
            acceptor_->set_option(tcp::acceptor::reuse_address(true));
            acceptor_->bind(ep);
            acceptor_->listen();
            port_ = acceptor_->local_endpoint().port();
            Accept();
        });
    }
    // Stops listening and closes every connection.
    void stop() {
        Sync([this] {
            boost::system::error_code ec;
            if (acceptor_) acceptor_->close(ec);
            for (auto& c : conns_) Shut(*c);
        });
    }

    int accepted() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(conns_.size());
    }
    // Bytes received so far on connection `i` (0 = first accepted).
    std::string received(int i) const {
        std::lock_guard lock(mutex_);
        return i < static_cast<int>(conns_.size()) ? conns_[i]->data : std::string();
    }
    // True once the console closed its end of connection `i`.
    bool closedByClient(int i) const {
        std::lock_guard lock(mutex_);
        return i < static_cast<int>(conns_.size()) && conns_[i]->eof;
    }
    void send(int i, std::string bytes) {
        Sync([this, i, bytes = std::move(bytes)] {
            boost::system::error_code ec;
            asio::write(conns_.at(i)->socket, asio::buffer(bytes), ec);
        });
    }
    void close(int i) {
        Sync([this, i] { Shut(*conns_.at(i)); });
    }

private:
    struct TConn {
        explicit TConn(tcp::socket s) : socket(std::move(s)) {}
        tcp::socket socket;
        std::string data;
        bool eof = false;
        char buf[4096];
    };

    void Accept() {
        acceptor_->async_accept([this](boost::system::error_code ec, tcp::socket s) {
            if (ec) return;
            TConn* c;
            {
                std::lock_guard lock(mutex_);
                c = conns_.emplace_back(std::make_unique<TConn>(std::move(s))).get();
            }
            Read(*c);
            Accept();
        });
    }
    void Read(TConn& c) {
        c.socket.async_read_some(
            asio::buffer(c.buf), [this, &c](boost::system::error_code ec, std::size_t n) {
                std::lock_guard lock(mutex_);
                c.data.append(c.buf, n);
                if (ec) {
                    c.eof = c.eof || ec == asio::error::eof || ec == asio::error::connection_reset;
                    return;
                }
                Read(c);
            });
    }
    static void Shut(TConn& c) {
        boost::system::error_code ec;
        c.socket.shutdown(tcp::socket::shutdown_both, ec);
        c.socket.close(ec);
    }
    // Runs `fn` on the peer's own thread and waits for it.
    template <class F>
    void Sync(F fn) {
        if (!thread_.joinable()) return fn();
        std::promise<void> done;
        asio::post(io_, [&] {
            fn();
            done.set_value();
        });
        done.get_future().wait();
    }

    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
    std::unique_ptr<tcp::acceptor> acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<TConn>> conns_;
    std::string address_;
    unsigned short port_;
    std::thread thread_;
};

// Plays the window: Memo1, the two boxes and the two buttons, on the test's main thread.
class TTestWindow : public QObject {
public:
    explicit TTestWindow(vantor::TLinkSettings settings)
        : link(std::make_unique<vantor::TTcpLink>(std::move(settings))) {
        clock.start();
        using vantor::TTcpLink;
        connect(link.get(), &TTcpLink::logLine, this, [this](const std::string& line) {
            memo << QString::fromStdString(line);
            memoAt.push_back(clock.elapsed());
        });
        connect(link.get(), &TTcpLink::messageToShow, this,
                [this](const std::string& text) { messages << QString::fromStdString(text); });
        connect(link.get(), &TTcpLink::errorToShow, this,
                [this](const std::string& text) { errors << QString::fromStdString(text); });
        connect(link.get(), &TTcpLink::buttonsChanged, this,
                [this](bool connectEnabled, bool disconnectEnabled) {
                    BitBtn22 = connectEnabled;
                    BitBtn23 = disconnectEnabled;
                });
    }
    ~TTestWindow() override { link.reset(); }

    // The link's reconnect timer is running.
    bool ReconnectPending() const { return link->ReconnectTimer().isActive(); }

    QElapsedTimer clock;
    QStringList memo;
    std::vector<qint64> memoAt;  // clock time of each memo line
    QStringList messages;
    QStringList errors;
    bool BitBtn22 = true;   // "connect"
    bool BitBtn23 = false;  // "disconnect"
    std::unique_ptr<vantor::TTcpLink> link;
};

inline vantor::TLinkSettings SettingsFor(const std::string& host, unsigned short port) {
    vantor::TLinkSettings s;
    s.Host = host;
    s.Port = port;
    s.ExtraHost = host;
    s.ExtraPort = port;
    s.AppId = "0123456789ABCDEF0123456789ABCDEF";
    s.DeviceKey = "FEDCBA9876543210";
    return s;
}

inline const std::string kHello =
    "{\"action\":101,\"appId\":\"0123456789ABCDEF0123456789ABCDEF\",\"data\":[{\"deviceKey\":"
    "\"FEDCBA9876543210\"}]}\r\n";

}  // namespace linktest
