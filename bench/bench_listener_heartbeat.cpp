// Callbacks per second through the callback listener, each line printed into a log box on the GUI thread,
// against a bare asynchronous Beast server that answers the same empty 200 and prints nothing. Both run in
// this process on loopback, in alternating rounds; the figure is the ratio of medians. Two kinds: heartbeats
// (answered at once, printed after) and recognition events (answered once printed). Afterwards the log must
// hold exactly one line per 200 reply the listener gave. Last, the listener's memory (without a log box)
// after 1,000 heartbeats and after 200,000 more.
//
//   bench_listener_heartbeat [seconds per round = 3] [client threads = 8] [rounds = 3] [memory heartbeats =
//   200000]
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

// The baseline: Beast's asynchronous server in its plainest form, the same pool of two threads, a session
// per connection: read the request, answer 200 with no body, close.
class BareServer {
public:
    BareServer() : acceptor_(ioc_, {asio::ip::make_address("127.0.0.1"), 0}) {
        Accept();
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run(); });
    }
    ~BareServer() {
        asio::post(ioc_, [this] { acceptor_.close(); });
        ioc_.stop();
        for (auto& t : threads_) t.join();
    }
    unsigned short Port() const { return acceptor_.local_endpoint().port(); }

private:
    struct Session : std::enable_shared_from_this<Session> {
        explicit Session(tcp::socket s) : stream(std::move(s)) {}
        beast::tcp_stream stream;
        beast::flat_buffer buffer;
        http::request<http::string_body> req;
        http::response<http::string_body> res{http::status::ok, 11};
        void Start() {
            http::async_read(
                stream, buffer, req, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                    if (ec) return;
                    self->res.keep_alive(false);
                    self->res.prepare_payload();
                    http::async_write(self->stream, self->res, [self](beast::error_code e, std::size_t) {
                        if (!e) self->stream.socket().shutdown(tcp::socket::shutdown_send, e);
                    });
                });
        }
    };
    void Accept() {
        acceptor_.async_accept(asio::make_strand(ioc_), [this](beast::error_code ec, tcp::socket s) {
            if (ec) return;
            std::make_shared<Session>(std::move(s))->Start();
            Accept();
        });
    }

    asio::io_context ioc_{2};
    tcp::acceptor acceptor_;
    std::vector<std::thread> threads_;
};

struct Load {
    long ok = 0;
    long failed = 0;
    double seconds = 0;
    double PerSecond() const { return ok / seconds; }
};

// `clients` threads post heartbeats back to back, one connection each, until the time is up.
Load Hammer(unsigned short port, int clients, double seconds, bool attendance = false, long limit = -1) {
    std::atomic<long> ok{0}, failed{0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            asio::io_context ioc;
            const tcp::endpoint ep{asio::ip::make_address("127.0.0.1"), port};
            std::string reply;
            for (long n = 0; limit < 0 ? std::chrono::steady_clock::now() < until : n < limit / clients;
                 ++n) {
                const std::string key = "B" + std::to_string(c) + "-" + std::to_string(n);
                const std::string request =
                    (attendance ? "GET /attendance?deviceKey=" + key + "&time=1505802056324"
                                : "GET /heartbeat?deviceKey=" + key +
                                      "&time=1505802056324&ip=127.0.0.1&personCount=12&faceCount=30") +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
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

long RssKb() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
    std::fclose(f);
    return kb;
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 8;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    const long memoryBeats = argc > 4 ? std::atol(argv[4]) : 200000;

    QPlainTextEdit log;
    long printed = 0;
    vantor::TGuiHandOff gui(&log);
    const auto sink = vantor::TPrintSink::Queued(gui, [&](const vantor::TCallbackEntry& entry) {
        log.appendPlainText(QString::fromStdString(entry.line));
        ++printed;
    });
    vantor::TCallbackListener listener(sink);
    std::string error;
    if (!listener.Start(0, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    BareServer bare;

    struct Kind {
        const char* name;
        bool attendance;
        double goal;
        std::vector<double> bare, listener;
    };
    std::vector<Kind> kinds{{"heartbeat", false, 0.5, {}, {}}, {"attendance", true, 0.3, {}, {}}};
    long listenerOk = 0, failures = 0;
    std::thread driver([&] {
        for (auto& k : kinds) {
            for (int r = 0; r < rounds; ++r) {
                const Load b = Hammer(bare.Port(), clients, seconds);
                const Load l = Hammer(listener.Port(), clients, seconds, k.attendance);
                k.bare.push_back(b.PerSecond());
                k.listener.push_back(l.PerSecond());
                listenerOk += l.ok;
                failures += b.failed + l.failed;
                std::printf("%s round %d: bare %8.0f/s   listener %8.0f/s   (%ld and %ld replies)\n", k.name,
                            r + 1, b.PerSecond(), l.PerSecond(), b.ok, l.ok);
                std::fflush(stdout);
            }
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
    listener.Stop();

    bool ok = printed == listenerOk && failures == 0;
    for (const auto& k : kinds) {
        const double ratio = Median(k.listener) / Median(k.bare);
        std::printf(
            "%s/s, median of %d rounds of %.1f s with %d clients: bare %.0f, listener %.0f; ratio %.2f (goal "
            ">= %.1f)\n",
            k.name, rounds, seconds, clients, Median(k.bare), Median(k.listener), ratio, k.goal);
    }
    std::printf("listener 200 replies: %ld, lines in the log: %ld (%s), failed requests: %ld\n", listenerOk,
                printed, printed == listenerOk ? "none lost" : "MISMATCH", failures);

    // Memory: a listener whose lines are only counted, so the log box's growth does not count.
    long counted = 0;
    QObject context;
    vantor::TGuiHandOff countingGui(&context);
    vantor::TCallbackListener quiet(
        vantor::TPrintSink::Queued(countingGui, [&](const vantor::TCallbackEntry&) { ++counted; }));
    if (!quiet.Start(0, error)) return 1;
    long sent = 0, rssFirst = 0;
    std::thread memoryDriver([&] {
        sent += Hammer(quiet.Port(), clients, 0, false, 1000).ok;
        QMetaObject::invokeMethod(&app, "quit", Qt::QueuedConnection);
    });
    app.exec();
    memoryDriver.join();
    while (counted < sent) QApplication::processEvents(QEventLoop::AllEvents, 50);
    rssFirst = RssKb();
    std::thread memoryDriver2([&] {
        sent += Hammer(quiet.Port(), clients, 0, false, memoryBeats).ok;
        QMetaObject::invokeMethod(&app, "quit", Qt::QueuedConnection);
    });
    app.exec();
    memoryDriver2.join();
    while (counted < sent) QApplication::processEvents(QEventLoop::AllEvents, 50);
    const long rssLast = RssKb();
    quiet.Stop();
    std::printf("memory: %ld kB after 1,000 heartbeats, %ld kB after %ld (%+ld kB; goal within 10240 kB)\n",
                rssFirst, rssLast, sent, rssLast - rssFirst);
    ok = ok && rssLast - rssFirst <= 10240;
    return ok ? 0 : 2;
}
