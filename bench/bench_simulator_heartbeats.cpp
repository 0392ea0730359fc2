// 500 simulated terminals on 127.0.51.1 and up, each posting a heartbeat every second to the console's own
// callback listener in this process. Reports heartbeats delivered per second against the 500/s offered,
// and the process's resident memory and thread count every 5 s: both must stay flat.
//
//   bench_simulator_heartbeats [seconds = 60] [terminals = 500]
#include <QGuiApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "listener/CallbackListener.h"
#include "simulator/Simulator.h"

namespace {

// Prints by counting, at once, on the listener's thread: the listener, not a window, is the receiver here.
std::atomic<long> printed{0};

long StatusField(const char* name) {
    std::ifstream in("/proc/self/status");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == name) {
            in >> value;
            return value;
        }
        std::getline(in, key);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const std::size_t terminals = argc > 2 ? static_cast<std::size_t>(std::atol(argv[2])) : 500;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    vantor::TCallbackListener listener(
        vantor::TPrintSink::Direct([](const vantor::TCallbackEntry&) { ++printed; }));
    std::string error;
    if (!listener.Start(0, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    vantor::sim::TSimOptions o;
    o.address = "127.0.51.1";
    o.count = terminals;
    o.heartbeatEverySeconds = 1;
    vantor::sim::TSimulator sim(o);
    if (!sim.Start(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // Point every terminal at the listener the way a console would.
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.Port()) + "/heartbeat";
    for (std::size_t i = 0; i < sim.Count(); ++i) {
        vantor::sim::TEffects effects;
        sim.Terminal(i).Handle({"POST", "setDeviceHeartBeat", {{"pass", o.password}, {"url", url}}}, effects);
    }

    std::this_thread::sleep_for(std::chrono::seconds(5));  // warm-up: every terminal has ticked
    const auto first = sim.Stats();
    const long rss0 = StatusField("VmRSS:"), threads0 = StatusField("Threads:");
    const auto start = std::chrono::steady_clock::now();
    long rssMax = rss0, rssMin = rss0, threadsMax = threads0, threadsMin = threads0;
    for (int t = 5; t <= seconds; t += 5) {
        std::this_thread::sleep_for(start + std::chrono::seconds(t) - std::chrono::steady_clock::now());
        const auto s = sim.Stats();
        const long rss = StatusField("VmRSS:"), threads = StatusField("Threads:");
        rssMax = std::max(rssMax, rss), rssMin = std::min(rssMin, rss);
        threadsMax = std::max(threadsMax, threads), threadsMin = std::min(threadsMin, threads);
        std::printf("t=%3ds delivered %llu kept %llu in flight %llu, RSS %ld kB, threads %ld\n", t,
                    static_cast<unsigned long long>(s.heartbeatsDelivered - first.heartbeatsDelivered),
                    static_cast<unsigned long long>(s.kept - first.kept),
                    static_cast<unsigned long long>(s.inFlight), rss, threads);
    }
    const auto last = sim.Stats();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double delivered =
        static_cast<double>(last.heartbeatsDelivered - first.heartbeatsDelivered) / elapsed;
    const double offered = static_cast<double>(terminals);
    const double ratio = delivered / offered;
    std::printf(
        "heartbeats/s delivered %.1f of %.0f offered: ratio %.3f (goal >= 0.99); listener printed %ld\n",
        delivered, offered, ratio, printed.load());
    std::printf("RSS %ld..%ld kB (start %ld), threads %ld..%ld (start %ld)\n", rssMin, rssMax, rss0,
                threadsMin, threadsMax, threads0);
    sim.Stop();
    listener.Stop();
    return ratio >= 0.99 ? 0 : 2;
}
