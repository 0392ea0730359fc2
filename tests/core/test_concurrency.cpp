// The serial executor and the GUI hand-off: order, abandoning (nothing waits, nothing late runs) and a
// context that goes away.
#include <QDeadlineTimer>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/Executor.h"
#include "core/GuiHandOff.h"

using namespace vantor;
using namespace std::chrono_literals;

namespace {

// Counts the copies of a capture still alive, to see dropped work let go of what it held.
struct TTracked {
    explicit TTracked(std::shared_ptr<std::atomic<int>> n) : alive(std::move(n)) { ++*alive; }
    TTracked(const TTracked& o) : alive(o.alive) { ++*alive; }
    ~TTracked() { --*alive; }
    std::shared_ptr<std::atomic<int>> alive;
};

// A gate the worker waits at until the test (or a stop hook) opens it.
struct TGate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    bool reached = false;
    void Wait() {
        std::unique_lock lock(mutex);
        reached = true;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
    }
    bool WaitReached() {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 5s, [&] { return reached; });
    }
    void Open() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
};

}  // namespace

class ConcurrencyTest : public QObject {
    Q_OBJECT
private slots:
    // Work runs first in, first out, on one thread that is not the caller's; results come back to the
    // context's thread in the same order.
    void workAndStepsKeepTheirOrder() {
        QObject context;
        TGuiHandOff gui(&context);
        TSerialExecutor worker;
        std::vector<int> ran;  // written on the worker only
        std::vector<std::thread::id> threads;
        QList<int> delivered;
        QList<QThread*> deliveredOn;
        for (int i = 0; i < 50; ++i) {
            QVERIFY(worker.Post([&, i] {
                ran.push_back(i);
                threads.push_back(std::this_thread::get_id());
                gui.Post([&, i] {
                    delivered << i;
                    deliveredOn << QThread::currentThread();
                });
            }));
        }
        QTRY_COMPARE(delivered.size(), 50);
        for (int i = 0; i < 50; ++i) QCOMPARE(delivered[i], i);
        QCOMPARE(QSet<QThread*>(deliveredOn.begin(), deliveredOn.end()),
                 QSet<QThread*>{QThread::currentThread()});
        QCOMPARE(ran.size(), size_t(50));
        for (const auto& id : threads) QVERIFY(id == threads.front() && id != std::this_thread::get_id());
    }

    // Abandoning tells the work in flight to stop through the owner's hook, drops the waiting work (and what
    // it holds) unrun, never waits, and the end hook runs on the worker once the work in flight returned.
    void abandonStopsInFlightAndDropsTheRest() {
        TGate gate;
        auto alive = std::make_shared<std::atomic<int>>(0);
        std::atomic<int> laterRuns{0};
        std::atomic<bool> endedAfterWork{false};
        std::atomic<bool> workReturned{false};
        std::thread::id endThread;
        auto worker = std::make_unique<TSerialExecutor>([&] {
            endedAfterWork = workReturned.load();
            endThread = std::this_thread::get_id();
        });
        QVERIFY(worker->OnStop([&] { gate.Open(); }));
        worker->Post([&] {
            gate.Wait();
            workReturned = true;
        });
        for (int i = 0; i < 3; ++i) worker->Post([&, t = TTracked(alive)] { ++laterRuns; });
        QVERIFY(gate.WaitReached());
        QCOMPARE(alive->load(), 3);

        QElapsedTimer clock;
        clock.start();
        worker->Abandon();
        QVERIFY(clock.elapsed() < 1000);
        QCOMPARE(alive->load(), 0);  // the three waiting were dropped
        QVERIFY(!worker->Post([&] { ++laterRuns; }));
        QVERIFY(!worker->OnStop([] {}));
        worker->Abandon();

        // The work in flight returns because the stop hook opened its gate; then the thread ends.
        QTRY_VERIFY(worker->Ended());
        clock.restart();
        worker.reset();
        QVERIFY(clock.elapsed() < 1000);
        QVERIFY(workReturned.load());
        QVERIFY(endedAfterWork.load());
        QVERIFY(endThread != std::this_thread::get_id());
        QCOMPARE(laterRuns.load(), 0);
    }

    // An idle executor is abandoned without calling the stop hook, and its end hook still runs.
    void abandonWhenIdleSkipsTheStopHook() {
        std::atomic<int> stops{0};
        std::atomic<bool> ended{false};
        {
            TSerialExecutor worker([&] { ended = true; });
            worker.OnStop([&] { ++stops; });
            worker.Abandon();
        }
        QCOMPARE(stops.load(), 0);
        QVERIFY(ended.load());
    }

    void waitingWorker_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("step runs") << "run";
        QTest::newRow("owner abandons") << "abandon";
        QTest::newRow("queued call dropped") << "drop";
    }
    // A worker waiting on the GUI thread returns true once its step ran; false at once when the hand-off is
    // abandoned or its queued call is dropped unrun (its receiver gone), and then the step never runs and
    // the steps queued with it are destroyed unrun.
    void waitingWorker() {
        QFETCH(QString, how);
        QObject context;
        TGuiHandOff gui(&context);
        std::atomic<int> stepRuns{0};
        auto alive = std::make_shared<std::atomic<int>>(0);
        std::atomic<int> result{-1};
        std::atomic<bool> asking{false};
        std::thread worker([&] {
            TGuiHandOff::TStep step = [&, t = TTracked(alive)] { ++stepRuns; };
            asking = true;
            result = gui.Run(std::move(step)) ? 1 : 0;
        });
        // A failed check must not leave the worker waiting.
        struct TJoin {
            TGuiHandOff& gui;
            std::thread& thread;
            ~TJoin() {
                gui.Abandon();
                if (thread.joinable()) thread.join();
            }
        } join{gui, worker};
        // The worker waits, and goes on waiting while this (the GUI) thread runs no events.
        QDeadlineTimer deadline(5s);
        while (!asking && !deadline.hasExpired()) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(50ms);
        QCOMPARE(alive->load(), 1);
        QCOMPARE(result.load(), -1);

        QElapsedTimer clock;
        clock.start();
        if (how == "abandon") gui.Abandon();
        // "run" delivers the queued call; "drop" discards it unrun, as Qt does when its receiver goes.
        while (result == -1 && !deadline.hasExpired()) {
            if (how == "run")
                QCoreApplication::sendPostedEvents(&context, QEvent::MetaCall);
            else if (how == "drop")
                QCoreApplication::removePostedEvents(&context, QEvent::MetaCall);
            std::this_thread::sleep_for(1ms);
        }
        worker.join();
        QVERIFY(clock.elapsed() < 1000);
        QCOMPARE(alive->load(), 0);
        if (how == "run") {
            QCOMPARE(result.load(), 1);
            QCOMPARE(stepRuns.load(), 1);
            QVERIFY(!gui.Abandoned());
            return;
        }
        QCOMPARE(result.load(), 0);
        QVERIFY(gui.Abandoned());
        QVERIFY(!gui.Post([&] { ++stepRuns; }));
        QCoreApplication::processEvents();  // a late delivery of the abandoned call runs nothing
        QCOMPARE(stepRuns.load(), 0);
    }

    // Steps queued to a context that goes away are destroyed unrun, and the hand-off refuses more.
    void contextDestroyedAbandons() {
        auto context = std::make_unique<QObject>();
        TGuiHandOff gui(context.get());
        auto alive = std::make_shared<std::atomic<int>>(0);
        int runs = 0;
        QVERIFY(gui.Post([&, t = TTracked(alive)] { ++runs; }));
        QCOMPARE(alive->load(), 1);
        context.reset();
        QCOMPARE(alive->load(), 0);
        QVERIFY(gui.Abandoned());
        QVERIFY(!gui.Post([&] { ++runs; }));
        QCoreApplication::processEvents();
        QCOMPARE(runs, 0);
    }

    // A step that runs a nested event loop (a modal box) does not hold back the steps queued after it.
    void nestedLoopRunsLaterSteps() {
        QObject context;
        TGuiHandOff gui(&context);
        QStringList order;
        gui.Post([&] {
            order << "box opens";
            QTRY_VERIFY(order.contains("line"));
            order << "box closes";
        });
        gui.Post([&] { order << "line"; });
        QTRY_COMPARE(order.size(), 3);
        QCOMPARE(order, QStringList({"box opens", "line", "box closes"}));
    }

    // A job that cannot be made (no thread to be had) is reported, not thrown at the owner, and nothing is
    // kept of it; the next one starts as usual.
    void jobThatCannotStart() {
        struct TJob {
            explicit TJob(bool fail) {
                if (fail)
                    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            TSerialExecutor worker;
        };
        TJobSet<TJob> jobs;
        std::string error;
        QCOMPARE(jobs.TryStart(error, true), nullptr);
        QVERIFY2(!error.empty(), error.c_str());
        QCOMPARE(jobs.Size(), size_t(0));
        error.clear();
        TJob* job = jobs.TryStart(error, false);
        QVERIFY(job);
        QVERIFY(error.empty());
        std::atomic<bool> ran{false};
        job->worker.Post([&] { ran = true; });
        QTRY_VERIFY(ran.load());
        jobs.Drop(job);
        QCOMPARE(jobs.Size(), size_t(0));
    }
};

QTEST_GUILESS_MAIN(ConcurrencyTest)
#include "test_concurrency.moc"
