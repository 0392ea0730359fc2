// The activity view under load, in the real window with the panel open.
//
// Callbacks: heartbeats posted to the window's listener at a steady 5,000 a second. Every callback must
// get its row; the figure is the longest GUI stall (the lateness of a 1 ms timer) under load, against the
// same measure with the window idle in the same run. Goal: under 50 ms.
//
// Commands: 1,000 "远程开门" against a fake terminal, each exchange reported to the view with the panel
// open, against the same client with no observer, in alternating rounds. Goal: ratio <= 1.05.
//
//   bench_app_activity [seconds of load = 3] [callbacks per second = 5000] [listener port = 19969]
//                      [commands per round = 1000] [rounds = 5]
#include <utility>  // before Asio, whose coroutine header needs std::exchange

#include <QApplication>
#include <QDateTime>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeServer.h"
#include "app/ActivityFeed.h"
#include "app/ActivityView.h"
#include "app/FaceOpenDemo.h"
#include "client/Vantor.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

const char kListenerAddress[] = "127.0.63.1";  // the listener answers on every local address
const std::string kTerminal = "127.0.63.2";

// The gaps between the ticks of a 1 ms timer while the event loop runs: the longest is the longest stall.
class StallMeter {
public:
    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            if (last_ >= 0) gaps_.push_back((now - last_) / 1e6);
            last_ = now;
        });
    }
    void Start() {
        gaps_.clear();
        last_ = -1;
        clock_.start();
        timer_.start();
    }
    struct TFigures {
        double longest = 0, p99 = 0, p999 = 0;
        long over50 = 0;
    };
    TFigures Stop() {
        timer_.stop();
        std::sort(gaps_.begin(), gaps_.end());
        TFigures f;
        if (gaps_.empty()) return f;
        f.longest = gaps_.back();
        f.p99 = gaps_[gaps_.size() * 99 / 100];
        f.p999 = gaps_[gaps_.size() * 999 / 1000];
        f.over50 = std::count_if(gaps_.begin(), gaps_.end(), [](double g) { return g >= 50; });
        return f;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    std::vector<double> gaps_;
};

// Runs the event loop as the window does, for `ms` or until `done` turns true.
void RunFor(int ms, const std::atomic<bool>* done = nullptr) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    QTimer poll;
    if (done) {
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (*done) loop.quit();
        });
        poll.start(10);
    }
    loop.exec();
}

struct Sent {
    std::atomic<long> ok{0};
    std::atomic<long> failed{0};
};

// Heartbeats at `rate` a second for `seconds`, spread over a few threads on a fixed schedule.
void Pace(unsigned short port, int rate, double seconds, Sent& sent) {
    const int threads = 8;
    const long total = static_cast<long>(rate * seconds);
    const auto start = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    const auto gap = std::chrono::duration<double>(1.0 / rate);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            asio::io_context ioc;
            const tcp::endpoint ep{asio::ip::make_address(kListenerAddress), port};
            std::string reply;
            for (long n = t; n < total; n += threads) {
                std::this_thread::sleep_until(
                    start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(gap * n));
                const std::string request = "GET /heartbeat?deviceKey=K" + std::to_string(n) +
                                            "&time=1505802056324&ip=127.0.63.9&personCount=1&faceCount=1"
                                            " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
                tcp::socket sock(ioc);
                boost::system::error_code ec;
                sock.connect(ep, ec);
                if (!ec) asio::write(sock, asio::buffer(request), ec);
                reply.clear();
                if (!ec) asio::read(sock, asio::dynamic_buffer(reply), ec);  // to the close
                if (reply.rfind("HTTP/1.1 200 ", 0) == 0)
                    ++sent.ok;
                else
                    ++sent.failed;
            }
        });
    }
    for (auto& th : pool) th.join();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// `count` exchanges on one client; with `feed` each is reported to the view as the window reports it.
double Commands(int count, const std::shared_ptr<TActivityFeed>& feed) {
    TVantor client;
    client.Offline_initialize(kTerminal, "12345678");
    if (feed) {
        client.ActivityCaption =
            QStringLiteral("远程开门");  // the window names a command's rows by its button
        client.OnActivity = [&](const vantor::TActivity& event) { feed->Post(event); };
    }
    QElapsedTimer t;
    t.start();
    // The GUI thread keeps taking the rows in meanwhile, as in the window.
    QEventLoop loop;
    std::thread worker([&] {
        for (int i = 0; i < count; ++i) client.Offline_openDoor();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    return t.nsecsElapsed() / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const int rate = argc > 2 ? std::atoi(argv[2]) : 5000;
    const auto port = static_cast<unsigned short>(argc > 3 ? std::atoi(argv[3]) : 19969);
    const int commands = argc > 4 ? std::atoi(argv[4]) : 1000;
    const int rounds = argc > 5 ? std::atoi(argv[5]) : 5;

    TfrmFaceOpenDemo window;
    window.show();
    RunFor(200);
    window.IdHTTPServer1Settings.DefaultPort = port;
    window.findChild<QAbstractButton*>("BitBtn46")->click();
    if (!window.ListenerActive()) {
        std::fprintf(stderr, "the listener did not start on port %u\n", port);
        return 1;
    }
    TActivityModel* model = window.ActivityPanel()->Model();

    // ---- callbacks ----
    auto* dock = window.findChild<QDockWidget*>("dckActivity");
    const auto rowsEver = [model] { return model->rowCount() + model->Dropped(); };
    StallMeter meter;
    meter.Start();
    RunFor(static_cast<int>(seconds * 1000));
    const StallMeter::TFigures idle = meter.Stop();
    std::printf("GUI stall (ms)          longest   99%%   99.9%%   gaps >= 50 ms\n");
    std::printf("  idle                 %7.1f %5.1f %7.1f   %ld\n", idle.longest, idle.p99, idle.p999,
                idle.over50);
    bool everyRow = true;
    double worstOpen = 0;
    // The panel closed (the rows still counted, nothing drawn) and open, alternately.
    for (int round = 0; round < 4; ++round) {
        const bool open = round % 2 == 1;
        dock->setVisible(open);
        RunFor(200);
        const qint64 before = rowsEver();
        Sent sent;
        std::atomic<bool> paced{false};
        std::thread sender([&] {
            Pace(port, rate, seconds, sent);
            paced = true;
        });
        QElapsedTimer wall;
        wall.start();
        meter.Start();
        RunFor(600000, &paced);
        const double sendSeconds = wall.nsecsElapsed() / 1e9;
        // the last rows are at most one batch away
        QElapsedTimer waited;
        waited.start();
        while (rowsEver() - before < sent.ok && waited.elapsed() < 10000) RunFor(20);
        const StallMeter::TFigures load = meter.Stop();
        sender.join();
        const qint64 rows = rowsEver() - before;
        everyRow = everyRow && rows == sent.ok && sent.failed == 0;
        if (open) worstOpen = std::max(worstOpen, load.longest);
        std::printf("  %s %5.0f/s %7.1f %5.1f %7.1f   %ld   (%ld callbacks, %lld rows)\n",
                    open ? "panel open  " : "panel closed", sent.ok / sendSeconds, load.longest, load.p99,
                    load.p999, load.over50, sent.ok.load(), static_cast<long long>(rows));
        std::fflush(stdout);
    }
    std::printf("callbacks: %s; longest stall with the panel open %.1f ms, %.2f x idle (goal < 50 ms)\n",
                everyRow ? "every callback answered and given its row" : "ROWS OR REPLIES MISSING", worstOpen,
                idle.longest > 0 ? worstOpen / idle.longest : 0.0);
    std::fflush(stdout);
    window.findChild<QAbstractButton*>("BitBtn46")->click();

    // One batch of 250 rows (50 ms at 5,000/s) into a full view, the panel open: the cost of a batch.
    {
        dock->setVisible(true);
        RunFor(100);
        std::vector<double> took;
        for (int batch = 0; batch < 20; ++batch) {
            std::vector<vantor::TKeptActivity> events(250);
            for (auto& e : events) e.event.source = QStringLiteral("回调");
            QElapsedTimer t;
            t.start();
            model->Append(std::move(events));
            QApplication::processEvents();
            took.push_back(t.nsecsElapsed() / 1e6);
        }
        std::printf("a batch of 250 rows into %d: median %.2f ms, longest %.2f ms\n", model->rowCount(),
                    Median(took), *std::max_element(took.begin(), took.end()));
    }

    // ---- commands ----
    if (commands > 0) {
        testsupport::FakeServer terminal(kTerminal, 8090);
        terminal.setDefault(testsupport::JsonReply(R"({"success":true,"result":1,"msg":"ok"})"));
        auto feed = std::make_shared<TActivityFeed>();
        TActivityPanel panel(feed);
        panel.resize(900, 300);
        panel.show();
        Commands(50, feed);  // warm up: connection, caches
        std::vector<double> bare, observed;
        for (int r = 0; r < rounds; ++r) {
            bare.push_back(Commands(commands, nullptr));
            observed.push_back(Commands(commands, feed));
            std::printf("commands round %d: no observer %.3f s, panel open %.3f s\n", r + 1, bare.back(),
                        observed.back());
        }
        RunFor(200);
        std::printf("commands: %d per round, panel open / no observer = %.3f (goal <= 1.05), rows %d\n",
                    commands, Median(observed) / Median(bare), panel.Model()->rowCount());
    }
    return 0;
}
