#include "app/CommandRunner.h"

#include <QMetaObject>

#include <condition_variable>
#include <exception>
#include <mutex>

#include "client/Vantor.h"

struct TCommandRunner::TShared {
    struct TEntry {
        QString name;
        TJob job;
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<TEntry> queue;
    std::unique_ptr<TVantor> client;  // used by the worker only, except for Abort()
    TCommandRunner* owner = nullptr;  // null once stopped: nothing more is handed to the GUI thread
    bool stopped = false;
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
};

TCommandRunner::TCommandRunner(std::unique_ptr<TVantor> client, QObject* parent)
    : QObject(parent), shared_(std::make_shared<TShared>()) {
    shared_->client = std::move(client);
    shared_->owner = this;
    worker_ = std::thread(&TCommandRunner::Work, shared_);
}

TCommandRunner::~TCommandRunner() {
    Stop();
    // Nobody took the worker: it still must not outlive the program unjoined, and after Stop() it ends
    // within the abort's reaction time.
    if (worker_.joinable()) worker_.join();
}

void TCommandRunner::Queue(const QString& name, TJob job) {
    if (stopped_) return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->queue.push_back({name, std::move(job)});
    }
    shared_->wake.notify_one();
    waiting_.push_back(name);
    emit busyChanged(running_, Waiting());
}

TCommandRunner::TStopReport TCommandRunner::Stop() {
    TStopReport report;
    if (stopped_) return report;
    stopped_ = true;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopped = true;
        shared_->owner = nullptr;
        shared_->queue.clear();
        if (shared_->client) {
            // Makes the exchange in flight fail at once; the client is destroyed right after.
            shared_->client->IdHTTP->Abort();
            shared_->client->IdFTP->Abort();
        }
    }
    shared_->wake.notify_one();
    report.running = running_;
    report.dropped = Waiting();
    waiting_.clear();
    running_.clear();
    emit busyChanged(QString(), 0);
    return report;
}

TCommandRunner::TWorker TCommandRunner::ReleaseWorker() {
    TWorker worker;
    worker.thread = std::move(worker_);
    worker.ended = shared_->ended;
    return worker;
}

void TCommandRunner::Started() {
    if (stopped_ || waiting_.empty()) return;
    running_ = waiting_.front();
    waiting_.pop_front();
    emit busyChanged(running_, Waiting());
}

void TCommandRunner::Finished(const TGuiStep& step) {
    if (stopped_) return;
    running_.clear();
    if (step) step();
    // The step may have stopped the runner or queued the next part of a pass.
    if (!stopped_) emit busyChanged(running_, Waiting());
}

void TCommandRunner::Work(std::shared_ptr<TShared> shared) {
    for (;;) {
        TShared::TEntry entry;
        {
            std::unique_lock lock(shared->mutex);
            shared->wake.wait(lock, [&] { return shared->stopped || !shared->queue.empty(); });
            if (shared->stopped) break;
            entry = std::move(shared->queue.front());
            shared->queue.pop_front();
            // Posted under the lock: Stop() clears `owner` under the same lock before the runner can go.
            TCommandRunner* owner = shared->owner;
            QMetaObject::invokeMethod(
                owner, [owner] { owner->Started(); }, Qt::QueuedConnection);
        }

        TGuiStep step;
        // The client's operations never throw; a job that does anyway must not take the worker down.
        try {
            step = entry.job(*shared->client);
        } catch (const std::exception& e) {
            qWarning("command %s failed: %s", qUtf8Printable(entry.name), e.what());
        } catch (...) {
            qWarning("command %s failed", qUtf8Printable(entry.name));
        }
        entry.job = nullptr;

        std::lock_guard lock(shared->mutex);
        if (shared->stopped) {
            // The step was built for a window that has moved on; it dies here, on the worker.
            step = nullptr;
            break;
        }
        TCommandRunner* owner = shared->owner;
        QMetaObject::invokeMethod(
            owner, [owner, step = std::move(step)] { owner->Finished(step); }, Qt::QueuedConnection);
    }
    std::unique_ptr<TVantor> client;
    {
        std::lock_guard lock(shared->mutex);
        client = std::move(shared->client);
    }
    client.reset();
    shared->ended->store(true);
}
