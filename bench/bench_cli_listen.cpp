// Heartbeats per second through `vantorctl listen` (a separate process writing one JSON line per callback
// into a file) against the console's listener printing into a real log box, in the same run, alternating
// rounds; the figure is the ratio of medians (goal: at least 1). Afterwards each side must have printed one
// line per 200 reply.
//
//   bench_cli_listen [seconds per round = 3] [client threads = 4] [rounds = 3]
#include <utility>  // before Asio, whose coroutine header needs std::exchange

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "listener/CallbackListener.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

struct Load {
    long ok = 0, failed = 0;
    double seconds = 0;
    double PerSecond() const { return ok / seconds; }
};

// `clients` threads post heartbeats back to back, one connection each, until the time is up.
Load Hammer(const std::string& address, unsigned short port, int clients, double seconds) {
    std::atomic<long> ok{0}, failed{0};
    const auto started = std::chrono::steady_clock::now();
    const auto until = started + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            asio::io_context ioc;
            const tcp::endpoint ep{asio::ip::make_address(address), port};
            std::string reply;
            for (long n = 0; std::chrono::steady_clock::now() < until; ++n) {
                const std::string request =
                    "GET /heartbeat?deviceKey=B" + std::to_string(c) + "-" + std::to_string(n) +
                    "&time=1505802056324&ip=127.0.0.1&personCount=12&faceCount=30 HTTP/1.1\r\n"
                    "Host: x\r\nConnection: close\r\n\r\n";
                tcp::socket sock(ioc);
                boost::system::error_code ec;
                sock.connect(ep, ec);
                if (!ec) asio::write(sock, asio::buffer(request), ec);
                reply.clear();
                if (!ec) asio::read(sock, asio::dynamic_buffer(reply), ec);
                (reply.rfind("HTTP/1.1 200 ", 0) == 0 ? ok : failed)++;
            }
        });
    }
    for (auto& t : threads) t.join();
    return {ok.load(), failed.load(),
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()};
}

// Runs the load on other threads while this (GUI) thread keeps printing.
Load WithEvents(QApplication& app, const std::function<Load()>& load) {
    Load result;
    std::atomic<bool> done{false};
    std::thread t([&] {
        result = load();
        done = true;
    });
    while (!done) app.processEvents(QEventLoop::AllEvents, 20);
    t.join();
    app.processEvents();
    return result;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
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
    vantor::TGuiHandOff gui(&log);
    const auto sink = vantor::TPrintSink::Queued(gui, [&](const vantor::TCallbackEntry& entry) {
        log.appendPlainText(QString::fromStdString(entry.line));
        ++printed;
    });
    vantor::TCallbackListener console(sink);
    std::string error;
    if (!console.Start("127.0.0.1", 0, error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;

    QTemporaryDir dir;
    QProcess ctl;
    ctl.setStandardOutputFile(dir.filePath("lines.jsonl"));
    ctl.start(QStringLiteral(VANTORCTL), {"listen", "--bind", "127.0.0.1", "--port", "0"});
    ctl.setReadChannel(QProcess::StandardError);
    QString started;
    while (!started.contains("port ") && ctl.waitForReadyRead(10000)) started += ctl.readAllStandardError();
    const auto ctlPort =
        static_cast<unsigned short>(QRegularExpression("port (\\d+)").match(started).captured(1).toUInt());
    if (!ctlPort) return std::fprintf(stderr, "vantorctl listen did not start\n"), 1;

    std::vector<double> consoleRates, ctlRates;
    long consoleOk = 0, ctlOk = 0;
    for (int r = 0; r < rounds; ++r) {
        const Load a = WithEvents(app, [&] { return Hammer("127.0.0.1", console.Port(), clients, seconds); });
        const Load b = Hammer("127.0.0.1", ctlPort, clients, seconds);
        consoleRates.push_back(a.PerSecond());
        ctlRates.push_back(b.PerSecond());
        consoleOk += a.ok;
        ctlOk += b.ok;
        std::printf("round %d: console %.0f/s (%ld failed), vantorctl listen %.0f/s (%ld failed)\n", r + 1,
                    a.PerSecond(), a.failed, b.PerSecond(), b.failed);
    }
    // Let the last lines land, then stop both.
    for (int i = 0; i < 50 && printed < consoleOk; ++i) app.processEvents(QEventLoop::AllEvents, 20);
    console.Stop();
    ctl.terminate();
    ctl.waitForFinished(10000);
    QFile lines(dir.filePath("lines.jsonl"));
    lines.open(QIODevice::ReadOnly);
    const long ctlLines = lines.readAll().count('\n');

    std::printf(
        "heartbeats/s, median of %d rounds, %d clients: console %.0f, vantorctl listen %.0f, ratio %.2f "
        "(goal >= 1)\n",
        rounds, clients, Median(consoleRates), Median(ctlRates), Median(ctlRates) / Median(consoleRates));
    std::printf("lines: console %ld of %ld, vantorctl %ld of %ld\n", printed, consoleOk, ctlLines, ctlOk);
    return printed == consoleOk && ctlLines == ctlOk ? 0 : 1;
}
