// Heartbeat callbacks per second through the callback listener, each line printed into a log box on the GUI
// thread, against a bare thread-per-connection Beast server that answers the same empty 200 and prints
// nothing. Both run in this process on loopback, in alternating rounds; the figure is the ratio of medians.
// Afterwards the log must hold exactly one line per 200 reply the listener gave.
//
//   bench_listener_heartbeat [seconds per round = 3] [client threads = 4] [rounds = 3]
#include <utility>  // before Asio, whose coroutine header needs std::exchange

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "listener/CallbackListener.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The baseline: accept, one thread per connection, read the request, answer 200 with no body, close.
class BareServer {
public:
    BareServer() : acceptor_(ioc_, {asio::ip::make_address("127.0.0.1"), 0}) {
        thread_ = std::thread([this] { AcceptLoop(); });
    }
    ~BareServer() {
        stopping_ = true;
        beast::error_code ec;
        // Wake the blocking accept with one last connection.
        tcp::socket poke(ioc_);
        poke.connect(acceptor_.local_endpoint(), ec);
        thread_.join();
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return active_ == 0; });
    }
    unsigned short Port() const { return acceptor_.local_endpoint().port(); }

private:
    void AcceptLoop() {
        while (!stopping_) {
            tcp::socket sock(ioc_);
            beast::error_code ec;
            acceptor_.accept(sock, ec);
            if (ec || stopping_) continue;
            {
                std::lock_guard lk(mu_);
                ++active_;
            }
            std::thread([this, s = std::move(sock)]() mutable {
                Session(std::move(s));
                std::lock_guard lk(mu_);
                --active_;
                cv_.notify_all();
            }).detach();
        }
    }
    static void Session(tcp::socket sock) {
        beast::flat_buffer buffer;
        http::request<http::string_body> req;
        beast::error_code ec;
        http::read(sock, buffer, req, ec);
        if (ec) return;
        http::response<http::string_body> res{http::status::ok, 11};
        res.keep_alive(false);
        res.prepare_payload();
        http::write(sock, res, ec);
        sock.shutdown(tcp::socket::shutdown_send, ec);
    }

    asio::io_context ioc_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    int active_ = 0;
};

struct Load {
    long ok = 0;
    long failed = 0;
    double seconds = 0;
    double PerSecond() const { return ok / seconds; }
};

// `clients` threads post heartbeats back to back, one connection each, until the time is up.
Load Hammer(unsigned short port, int clients, double seconds) {
    std::atomic<long> ok{0}, failed{0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            asio::io_context ioc;
            const tcp::endpoint ep{asio::ip::make_address("127.0.0.1"), port};
            std::string reply;
            for (long n = 0; std::chrono::steady_clock::now() < until; ++n) {
                const std::string request =
                    "GET /heartbeat?deviceKey=B" + std::to_string(c) + "-" + std::to_string(n) +
                    "&time=1505802056324&ip=127.0.0.1&personCount=12&faceCount=30 HTTP/1.1\r\n"
                    "Host: 127.0.0.1\r\nConnection: close\r\n\r\n";
                tcp::socket sock(ioc);
                beast::error_code ec;
                sock.connect(ep, ec);
                if (!ec) asio::write(sock, asio::buffer(request), ec);
                reply.clear();
                if (!ec) asio::read(sock, asio::dynamic_buffer(reply), ec);  // to the close
                if (reply.rfind("HTTP/1.1 200 ", 0) == 0)
                    ++ok;
                else
                    ++failed;
            }
        });
    }
    for (auto& t : threads) t.join();
    return {ok.load(), failed.load(),
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()};
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 4;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;

    QPlainTextEdit log;
    long printed = 0;
    vantor::TQueuedPrintSink sink(&log, [&](const std::string& line) {
        log.appendPlainText(QString::fromStdString(line));
        ++printed;
    });
    vantor::TCallbackListener listener(sink);
    std::string error;
    if (!listener.Start(0, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    BareServer bare;

    std::vector<double> bareRates, listenerRates;
    long listenerOk = 0, failures = 0;
    std::thread driver([&] {
        for (int r = 0; r < rounds; ++r) {
            const Load b = Hammer(bare.Port(), clients, seconds);
            const Load l = Hammer(listener.Port(), clients, seconds);
            bareRates.push_back(b.PerSecond());
            listenerRates.push_back(l.PerSecond());
            listenerOk += l.ok;
            failures += b.failed + l.failed;
            std::printf("round %d: bare %8.0f/s   listener %8.0f/s   (%ld and %ld replies)\n", r + 1,
                        b.PerSecond(), l.PerSecond(), b.ok, l.ok);
            std::fflush(stdout);
        }
        QMetaObject::invokeMethod(&app, "quit", Qt::QueuedConnection);
    });
    app.exec();  // the GUI thread prints while the load runs
    driver.join();

    // The last lines may still be on their way.
    QElapsedTimer waited;
    waited.start();
    while (printed < listenerOk && waited.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);

    const double ratio = Median(listenerRates) / Median(bareRates);
    std::printf("heartbeats/s, median of %d rounds of %.1f s with %d clients: bare %.0f, listener %.0f\n",
                rounds, seconds, clients, Median(bareRates), Median(listenerRates));
    std::printf("ratio listener/bare: %.2f (goal >= 0.5)\n", ratio);
    std::printf("listener 200 replies: %ld, heartbeat lines in the log: %ld (%s), failed requests: %ld\n",
                listenerOk, printed, printed == listenerOk ? "none lost" : "MISMATCH", failures);
    listener.Stop();
    return printed == listenerOk && failures == 0 ? 0 : 2;
}
