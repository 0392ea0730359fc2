// What observing costs: 1,000 LAN commands against the fake terminal with an activity observer that does
// what the window does (copies the event and hands it to the GUI thread, whose event loop takes it in)
// against the same commands with no observer, in the same run. Commands run on a worker thread as the
// window runs them; a round ends when the GUI thread has taken in the last event.
//
// Two ways of handing over are measured: a queue that wakes the GUI thread once per batch (an event
// is appended; only the first of a batch posts the drain call) and a queued call per event. The
// figure is the median, over rounds run back to back in rotating order, of each round's time against
// the unobserved round beside it (goal <= 1.05 for the batched queue).
//
//   bench_lan_activity [commands per round = 1000] [rounds of each kind = 31]
#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>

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

enum class THandOver { None, Batched, PerEvent };

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The window's side: the rows it keeps, on its own thread, and the queue that feeds them.
struct Sink : QObject {
    std::vector<vantor::TActivity> rows;
    std::mutex mutex;
    std::vector<vantor::TActivity> pending;

    void Queue(const vantor::TActivity& event) {  // any thread
        bool first;
        {
            std::lock_guard lock(mutex);
            first = pending.empty();
            pending.push_back(event);
        }
        if (first)
            QMetaObject::invokeMethod(
                this, [this] { Drain(); }, Qt::QueuedConnection);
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
double Round(TVantor& client, Sink& sink, THandOver how, int commands) {
    switch (how) {
        case THandOver::None:
            client.OnActivity = nullptr;
            break;
        case THandOver::Batched:
            client.OnActivity = [&sink](const vantor::TActivity& event) { sink.Queue(event); };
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
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    worker.join();
    if (failed || sink.rows.size() != (how == THandOver::None ? 0 : size_t(commands))) {
        std::fprintf(stderr, "round went wrong: %d failed, %zu events\n", failed, sink.rows.size());
        std::exit(1);
    }
    return seconds;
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
    const THandOver kinds[] = {THandOver::None, THandOver::Batched, THandOver::PerEvent};
    std::vector<double> times[3], ratios[3];
    for (int r = 0; r < rounds; ++r) {
        double t[3];
        for (int k = 0; k < 3; ++k) {
            const int kind = (k + r) % 3;
            terminal.clear();
            t[kind] = Round(client, sink, kinds[kind], commands);
        }
        for (int kind = 0; kind < 3; ++kind) {
            times[kind].push_back(t[kind]);
            ratios[kind].push_back(t[kind] / t[0]);
        }
    }
    const char* names[] = {"no observer", "observer, batched hand-over", "observer, a queued call per event"};
    std::printf("%d commands, %d rounds each:\n", commands, rounds);
    for (int kind = 0; kind < 3; ++kind)
        std::printf("  %-34s median %.3f s (%.0f/s), best %.3f s, median ratio %.3f\n", names[kind],
                    Median(times[kind]), commands / Median(times[kind]),
                    *std::min_element(times[kind].begin(), times[kind].end()), Median(ratios[kind]));
    const double ratio = Median(ratios[1]);
    std::printf("RATIO observed (batched) / unobserved = %.3f (goal <= 1.05)\n", ratio);
    return ratio <= 1.05 ? 0 : 2;
}
