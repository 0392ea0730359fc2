// The cost of answering a recognition only once it is on disk: recognitions per second, and the time to each
// reply, through the listener with the site store's writer, answered as soon as the line is printed (the
// writer stores in the background, nothing synced: the baseline) against answered once the writer's spool
// has it synced. Alternating rounds in one run, a fresh store each; the figures are the ratios of the
// medians (durable / baseline). Afterwards every answered recognition must be in the store.
//
//   bench_site_spool [seconds per round = 3] [client threads = 8] [rounds = 3] [folder = current]
#include <utility>  // before Asio, whose coroutine header needs std::exchange

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "listener/CallbackListener.h"
#include "site/EventWriter.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace vantor;

namespace {

constexpr const char* kAddress = "127.0.0.1";

// The result of one round: Hammer fills everything but stored, which RunRound sets once the writer
// has stopped. PerSecond is meaningful only after Hammer has set seconds.
struct Round {
    long ok = 0, failed = 0;
    double seconds = 0;
    std::vector<double> latencyMs;
    std::uint64_t stored = 0;
    double PerSecond() const { return ok / seconds; }
    // Sorts the latencies in place and rounds the index down: with 200 values, p = 0.99 gives 0.99
    // * 199 = 197.01, so index 197. A round without a good reply gives 0.
    double Percentile(double p) {
        if (latencyMs.empty()) return 0;
        std::sort(latencyMs.begin(), latencyMs.end());
        return latencyMs[static_cast<std::size_t>(p * static_cast<double>(latencyMs.size() - 1))];
    }
};

// `clients` threads post recognitions back to back, one connection each, until the time is up.
void Hammer(unsigned short port, int clients, double seconds, Round& round) {
    std::atomic<long> ok{0}, failed{0};
    std::mutex mu;
    const auto started = std::chrono::steady_clock::now();
    const auto until = started + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        // The client number is copied because the loop goes on changing it; the rest may be
        // captured by reference, since the threads are joined before this function returns.
        threads.emplace_back([&, c] {
            asio::io_context ioc;
            const tcp::endpoint ep{asio::ip::make_address(kAddress), port};
            std::string reply;
            std::vector<double> latencies;
            // The deadline is checked only before a request, so the last one may end after it.
            // Counting n per client makes each pair of deviceKey and personId unique within the
            // round.
            for (long n = 0; std::chrono::steady_clock::now() < until; ++n) {
                const std::string body = "deviceKey=SN" + std::to_string(c) +
                                         "&personId=" + std::to_string(n) +
                                         "&time=1505802056324&type=face&name=bench";
                const std::string request =
                    "POST /attendance HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                    "Content-Type: application/x-www-form-urlencoded\r\n"
                    "Content-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
                // Timing starts before the connect, so a latency covers connecting, sending and
                // reading the reply up to the close.
                const auto sent = std::chrono::steady_clock::now();
                tcp::socket sock(ioc);
                boost::system::error_code ec;
                sock.connect(ep, ec);
                if (!ec) asio::write(sock, asio::buffer(request), ec);
                // dynamic_buffer appends, so the previous reply has to go first.
                reply.clear();
                // Reading ends with an end-of-file error even when all went well. That is why the
                // reply's text, and not ec, decides whether the request was good.
                if (!ec) asio::read(sock, asio::dynamic_buffer(reply), ec);
                // A 200 alone is not enough: the body must report success too. Anything else
                // counts as failed and adds no latency.
                const bool good = reply.rfind("HTTP/1.1 200 ", 0) == 0 &&
                                  reply.find("\"success\":true") != std::string::npos;
                (good ? ok : failed)++;
                if (good)
                    latencies.push_back(
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent)
                            .count());
            }
            // Each thread merges its own list once, after its last request, so the lock adds
            // nothing to the measured times.
            std::lock_guard lk(mu);
            round.latencyMs.insert(round.latencyMs.end(), latencies.begin(), latencies.end());
        });
    }
    for (auto& t : threads) t.join();
    // Taken after the joins, so the time includes the late replies that ok also counts.
    round.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    round.ok = ok;
    round.failed = failed;
}

// Runs one load against a new store and returns only if the stored count matches the answered
// count; otherwise it ends the process. The index and mode in the file name keep rounds apart
// within the shared folder.
Round RunRound(const QString& folder, bool durable, int clients, double seconds, int index) {
    const QString path =
        folder + QStringLiteral("/round%1-%2.sqlite").arg(index).arg(durable ? "durable" : "base");
    TEventWriter::TOptions options;
    options.spool = durable;
    options.retentionDays = 0;
    // Declared before the listener, whose callback refers to it, so that it is destroyed after the
    // listener.
    TEventWriter writer(path, options);
    if (const TSiteResult r = writer.Start(); !r) {
        std::fprintf(stderr, "%s\n", r.text.toUtf8().constData());
        std::exit(1);
    }
    std::atomic<long> printed{0};
    TCallbackListener listener(TPrintSink::Direct([&printed](const TCallbackEntry&) { ++printed; }));
    // Set before Start so that the first request already finds it. The two modes differ in who
    // calls kept, which releases the reply.
    listener.OnEntry = [&writer, durable](const TCallbackEntry& e, TCallbackListener::TKept kept) {
        TSiteEvent event = SiteEventFrom(e.received, e.peer, e.path, e.params.Items());
        if (durable) {
            // The callback goes along with the event, so the reply waits until the writer calls
            // it.
            writer.Post(std::move(event), std::move(kept));
        } else {
            // Here the event is only handed over, and the reply does not wait for the store.
            writer.Post(std::move(event));
            kept();  // today's answer: once printed
        }
    };
    std::string error;
    // Port 0 lets the system pick a free port, so the real one is asked of the listener after
    // Start.
    if (!listener.Start(kAddress, 0, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    Round round;
    Hammer(listener.Port(), clients, seconds, round);
    // The order matters: first no more events can arrive, then the writer gets up to five minutes
    // to work off its backlog, and only after its stop is the written count read.
    listener.Stop();
    writer.Flush(std::chrono::minutes(5));
    writer.Stop();
    round.stored = writer.Stats().written;
    // The counts must be equal, not merely close: 24000 answered and 23999 stored ends the run,
    // and so does an event stored without a good reply.
    if (round.stored != static_cast<std::uint64_t>(round.ok)) {
        std::fprintf(stderr, "%s round: %ld answered, %llu stored\n", durable ? "durable" : "baseline",
                     round.ok, static_cast<unsigned long long>(round.stored));
        std::exit(1);
    }
    return round;
}

// Works on its own copy, which must not be empty; for two values it returns the larger.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 8;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    // The folder decides which disk is measured, and the cost of syncing depends on that disk. The
    // X's are replaced to make a unique name.
    QTemporaryDir dir((argc > 4 ? QString::fromLocal8Bit(argv[4]) : QDir::currentPath()) +
                      "/bench-spool-XXXXXX");
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    std::vector<double> baseRate, durableRate, baseP50, durableP50, baseP99, durableP99;
    for (int r = 0; r < rounds; ++r) {
        // The baseline runs right before its durable counterpart, so both meet similar conditions
        // on the machine.
        for (bool durable : {false, true}) {
            Round round = RunRound(dir.path(), durable, clients, seconds, r);
            const double p50 = round.Percentile(0.5), p99 = round.Percentile(0.99);
            std::printf(
                "round %d %-8s %8.0f recognitions/s  p50 %6.2f ms  p99 %6.2f ms  (%ld answered, %ld "
                "failed)\n",
                r + 1, durable ? "durable" : "baseline", round.PerSecond(), p50, p99, round.ok, round.failed);
            (durable ? durableRate : baseRate).push_back(round.PerSecond());
            (durable ? durableP50 : baseP50).push_back(p50);
            (durable ? durableP99 : baseP99).push_back(p99);
        }
    }
    // Below 1 is a loss for throughput, above 1 a loss for the times: 4000/s against 8000/s prints
    // 0.50, 3 ms against 1.5 ms prints 2.00. The last figure compares medians of the rounds' 99th
    // percentiles, not a percentile over all replies.
    std::printf("durable / baseline: throughput %.2f, median reply time %.2f, 99th percentile %.2f\n",
                Median(durableRate) / Median(baseRate), Median(durableP50) / Median(baseP50),
                Median(durableP99) / Median(baseP99));
    return 0;
}
