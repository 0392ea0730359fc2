// What observing costs: 1,000 LAN commands against the fake terminal with an activity observer that does
// what the window does (copies the event and hands it to the GUI thread, whose event loop takes it in)
// against the same commands with no observer, in the same run. Commands run on a worker thread as the
// window runs them; a round ends when the GUI thread has taken in the last event.
//
// Two ways of handing events to the GUI thread are measured: a queue that the GUI thread's timer drains
// every 50 ms (the hook only appends under a lock) and a queued call per event (a wake-up of the GUI thread
// per event); and, to show the client's own share, an observer that keeps the events on the worker. The
// figure is the median, over rounds run back to back in rotating order, of each round's time against the
// unobserved round beside it (goal <= 1.05 for the timer-drained queue). The same ratio of the process's CPU
// time (all threads: worker, GUI, fake terminal) is printed beside it; it holds up better than wall time on
// a machine that other work keeps busy.
//
//   bench_lan_activity [commands per round = 1000] [rounds of each kind = 31]
#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeServer.h"
#include "client/Vantor.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kTerminal = "127.0.0.96";

enum class THandOver { None, Timed, PerEvent, Kept };
constexpr int kDrainMs = 50;

// CPU seconds of the whole process so far, user and system.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

struct TTimes {
    double wall, cpu;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The window's side: the rows it keeps, on its own thread, and the queue that feeds them.
struct Sink : QObject {
    std::vector<vantor::TActivity> rows;
    std::mutex mutex;
    std::vector<vantor::TActivity> pending;
    QTimer drainer;  // while the panel is open, it takes in what came every kDrainMs

    Sink() {
        drainer.setInterval(kDrainMs);
        QObject::connect(&drainer, &QTimer::timeout, this, [this] { Drain(); });
    }
    void Queue(const vantor::TActivity& event) {  // any thread
        std::lock_guard lock(mutex);
        pending.push_back(event);
    }
    void Drain() {
        std::vector<vantor::TActivity> batch;
        {
            std::lock_guard lock(mutex);
            batch.swap(pending);
        }
        rows.insert(rows.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    }
};

// Seconds for `commands` commands run on a worker, until the GUI thread has taken in everything.
TTimes Round(TVantor& client, Sink& sink, THandOver how, int commands) {
    switch (how) {
        case THandOver::None:
            client.OnActivity = nullptr;
            break;
        case THandOver::Timed:
            client.OnActivity = [&sink](const vantor::TActivity& event) { sink.Queue(event); };
            sink.drainer.start();
            break;
        case THandOver::Kept:  // no hand-over: what the client's recording costs by itself
            client.OnActivity = [&sink](const vantor::TActivity& event) { sink.rows.push_back(event); };
            break;
        case THandOver::PerEvent:
            client.OnActivity = [&sink](const vantor::TActivity& event) {
                QMetaObject::invokeMethod(
                    &sink, [&sink, event] { sink.rows.push_back(event); }, Qt::QueuedConnection);
            };
            break;
    }
    sink.rows.clear();
    QEventLoop loop;
    int failed = 0;
    const auto start = Clock::now();
    const double cpuStart = CpuSeconds();
    std::thread worker([&] {
        std::string reData;
        for (int i = 0; i < commands; ++i) {
            // A query and a form post, as the page's buttons send them.
            const bool ok = i % 2 ? client.Offline_findPerson("P" + std::to_string(i), reData)
                                  : client.Offline_personUpdate("P" + std::to_string(i), "张三", "110");
            if (!ok) ++failed;
        }
        // Queued behind every event the commands handed over.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    if (how == THandOver::Timed) {
        sink.drainer.stop();
        sink.Drain();  // what came after the last tick
    }
    const TTimes times{std::chrono::duration<double>(Clock::now() - start).count(), CpuSeconds() - cpuStart};
    if (failed || sink.rows.size() != (how == THandOver::None ? 0 : size_t(commands))) {
        std::fprintf(stderr, "round went wrong: %d failed, %zu events\n", failed, sink.rows.size());
        std::exit(1);
    }
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    const int commands = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 31;
    QCoreApplication app(argc, argv);

    testsupport::FakeServer terminal(kTerminal, 8090);
    terminal.setDefault(testsupport::JsonReply(
        R"({"success":true,"msg":"ok","data":"{\"id\":\"P1\",\"name\":\"张三\",\"idcardNum\":\"110\"}"})"));
    TVantor client;
    client.Offline_initialize(kTerminal, "12345678");
    Sink sink;

    Round(client, sink, THandOver::PerEvent, commands / 10);  // warm-up: connection, caches
    constexpr int kKinds = 4;
    const THandOver kinds[kKinds] = {THandOver::None, THandOver::Timed, THandOver::PerEvent, THandOver::Kept};
    std::vector<double> times[kKinds], ratios[kKinds], cpuRatios[kKinds];
    for (int r = 0; r < rounds; ++r) {
        TTimes t[kKinds];
        for (int k = 0; k < kKinds; ++k) {
            const int kind = (k + r) % kKinds;
            terminal.clear();
            t[kind] = Round(client, sink, kinds[kind], commands);
        }
        for (int kind = 0; kind < kKinds; ++kind) {
            times[kind].push_back(t[kind].wall);
            ratios[kind].push_back(t[kind].wall / t[0].wall);
            cpuRatios[kind].push_back(t[kind].cpu / t[0].cpu);
        }
    }
    const char* names[kKinds] = {"no observer", "observer, queue drained by a timer",
                                 "observer, a queued call per event",
                                 "observer keeping events, no hand-over"};
    std::printf("%d commands, %d rounds each:\n", commands, rounds);
    for (int kind = 0; kind < kKinds; ++kind)
        std::printf("  %-38s median %.3f s (%.0f/s), best %.3f s, median ratio %.3f, CPU time ratio %.3f\n",
                    names[kind], Median(times[kind]), commands / Median(times[kind]),
                    *std::min_element(times[kind].begin(), times[kind].end()), Median(ratios[kind]),
                    Median(cpuRatios[kind]));
    const double ratio = Median(ratios[1]);
    std::printf("RATIO observed (timer-drained queue) / unobserved = %.3f (goal <= 1.05)\n", ratio);
    return ratio <= 1.05 ? 0 : 2;
}
