#include "site/EventWriter.h"

#include <QDateTime>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/Executor.h"

namespace vantor {

namespace {

constexpr std::int64_t kRetentionEveryMs = 3600 * 1000;
constexpr std::int64_t kDayMs = 24 * 3600 * 1000;
constexpr int kRetentionBatch = 1000;

std::int64_t NowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

}  // namespace

struct TEventWriter::TShared {
    TShared(QString p, TOptions o) : path(std::move(p)), options(o) {}

    const QString path;
    const TOptions options;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<TSiteEvent> queue;
    std::size_t inFlight = 0;
    std::uint64_t posted = 0;  // accepted into the queue
    std::uint64_t done = 0;    // of those, written or dropped
    std::uint64_t written = 0;
    std::uint64_t dropped = 0;
    std::uint64_t batches = 0;
    std::uint64_t writeNs = 0;
    QString lastError;
    bool draining = false;  // a drain is queued on the worker or running
    bool accepting = false;
    bool stopping = false;
    bool stopped = false;
    std::optional<TSiteResult> opened;
    std::function<void(const TEventWriterStats&)> observer;

    // Worker only.
    std::unique_ptr<TSiteStore> store;
    std::int64_t lastRetentionMs = 0;
    bool retentionDue = false;

    std::unique_ptr<TSerialExecutor> worker;

    TEventWriterStats StatsLocked() const {
        return {written, dropped, queue.size() + inFlight, lastError, batches, writeNs};
    }

    void Open() {
        store = std::make_unique<TSiteStore>(path);
        TSiteResult r = store->Open();
        std::lock_guard lk(mutex);
        if (!r) {
            lastError = r.text;
            store.reset();
        } else {
            accepting = true;
            retentionDue = options.retentionDays > 0;
        }
        opened = r;
        changed.notify_all();
    }

    // One transaction, tried again while another connection holds the lock.
    TSiteResult Write(const QList<TSiteEvent>& batch) {
        TSiteResult r;
        for (int attempt = 0;; ++attempt) {
            r = store->AddEvents(batch);
            if (r || r.fault != TSiteFault::Busy || attempt >= options.busyRetries) return r;
            std::lock_guard lk(mutex);
            if (stopping) return r;  // stopping: no more waiting on the lock
        }
    }

    void Drain() {
        for (;;) {
            QList<TSiteEvent> batch;
            {
                std::lock_guard lk(mutex);
                while (!queue.empty() && static_cast<std::size_t>(batch.size()) < options.maxBatch) {
                    batch.append(std::move(queue.front()));
                    queue.pop_front();
                }
                inFlight = static_cast<std::size_t>(batch.size());
                if (batch.isEmpty()) {
                    draining = false;
                    changed.notify_all();
                    return;
                }
            }
            const auto began = std::chrono::steady_clock::now();
            const TSiteResult r = store ? Write(batch) : TSiteResult{TSiteFault::Other, lastError};
            const auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now() - began);
            std::function<void(const TEventWriterStats&)> observe;
            TEventWriterStats stats;
            {
                std::lock_guard lk(mutex);
                done += inFlight;
                if (r) {
                    written += inFlight;
                    ++batches;
                    writeNs += static_cast<std::uint64_t>(spent.count());
                } else {
                    dropped += inFlight;
                    lastError = r.text;
                    if (stopping) {  // the database refuses: what is left goes the same way, at once
                        dropped += queue.size();
                        done += queue.size();
                        queue.clear();
                    }
                }
                inFlight = 0;
                stats = StatsLocked();
                observe = observer;
                changed.notify_all();
            }
            if (observe) observe(stats);
            Prune();
        }
    }

    // Deletes old events one small transaction at a time: when the writer opens the store, then hourly.
    void Prune() {
        if (!store || options.retentionDays <= 0) return;
        const std::int64_t now = NowMs();
        if (!retentionDue && now - lastRetentionMs < kRetentionEveryMs) return;
        retentionDue = false;
        lastRetentionMs = now;
        const TSiteResult r =
            store->DeleteEventsBefore(now - options.retentionDays * kDayMs, kRetentionBatch);
        if (!r) {
            std::lock_guard lk(mutex);
            lastError = r.text;
        }
    }
};

TEventWriter::TEventWriter(QString path, TOptions options)
    : shared_(std::make_shared<TShared>(std::move(path), options)) {
    TShared* s = shared_.get();
    // The store belongs to the worker's thread: it is opened there and closed there as its last act.
    s->worker = std::make_unique<TSerialExecutor>([s] { s->store.reset(); });
}

TEventWriter::TEventWriter(QString path) : TEventWriter(std::move(path), TOptions{}) {}

TEventWriter::~TEventWriter() {
    Stop();
}

TSiteResult TEventWriter::Start() {
    TShared* s = shared_.get();
    {
        std::lock_guard lk(s->mutex);
        if (s->opened || s->stopped) return s->opened.value_or(TSiteResult{});
    }
    s->worker->Post([s] {
        s->Open();
        s->Prune();
    });
    std::unique_lock lk(s->mutex);
    s->changed.wait(lk, [s] { return s->opened.has_value(); });
    return *s->opened;
}

bool TEventWriter::Post(TSiteEvent event) {
    TShared* s = shared_.get();
    std::lock_guard lk(s->mutex);
    if (!s->accepting || s->stopping) {
        ++s->dropped;
        if (s->lastError.isEmpty())
            s->lastError = s->path + QStringLiteral(": 无法写入事件：") +
                           (s->stopping ? QStringLiteral("写入已停止") : QStringLiteral("数据库没有打开"));
        return false;
    }
    if (s->queue.size() + s->inFlight >= s->options.maxQueued) {
        ++s->dropped;
        s->lastError =
            s->path + QStringLiteral(": 无法写入事件：等待写入的事件已满 %1 条").arg(s->options.maxQueued);
        return false;
    }
    s->queue.push_back(std::move(event));
    ++s->posted;
    if (!s->draining) {
        s->draining = true;
        s->worker->Post([s] { s->Drain(); });
    }
    return true;
}

bool TEventWriter::Flush(std::chrono::milliseconds timeout) {
    TShared* s = shared_.get();
    std::unique_lock lk(s->mutex);
    const std::uint64_t target = s->posted;
    return s->changed.wait_for(lk, timeout, [s, target] { return s->done >= target; });
}

void TEventWriter::Stop() {
    TShared* s = shared_.get();
    {
        std::unique_lock lk(s->mutex);
        if (s->stopped) return;
        s->stopping = true;
        s->changed.wait(lk, [s] { return s->done >= s->posted; });
        s->stopped = true;
        s->accepting = false;
    }
    s->worker.reset();  // joins; the store closes on the worker
}

TEventWriterStats TEventWriter::Stats() const {
    std::lock_guard lk(shared_->mutex);
    return shared_->StatsLocked();
}

void TEventWriter::OnBatch(std::function<void(const TEventWriterStats&)> observer) {
    std::lock_guard lk(shared_->mutex);
    shared_->observer = std::move(observer);
}

}  // namespace vantor
