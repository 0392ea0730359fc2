#include "site/EventWriter.h"

#include <signal.h>

#include <QDateTime>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "core/Executor.h"
#include "site/EventSpool.h"

namespace vantor {

namespace {

constexpr std::int64_t kRetentionEveryMs = 3600 * 1000;
constexpr std::int64_t kDayMs = 24 * 3600 * 1000;
constexpr int kRetentionBatch = 1000;
constexpr std::size_t kMaxGroup = 4096;            // events appended to the spool with one sync
constexpr std::size_t kMaxGroupBytes = 16u << 20;  // and their bytes
constexpr std::chrono::seconds kRetryRefused{1};   // a store that refused spooled events is tried again

std::int64_t NowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// What an event holds in memory, near enough: its texts and a little for the rest.
std::size_t EventBytes(const TSiteEvent& e) {
    std::size_t chars = static_cast<std::size_t>(e.peer.size() + e.kind.size() + e.address.size() +
                                                 e.deviceKey.size() + e.personId.size());
    std::size_t bytes = 256;
    for (const auto& [name, value] : e.params) {
        chars += static_cast<std::size_t>(name.size() + value.size());
        bytes += 64;
    }
    return bytes + 2 * chars;
}

// A process that passes its file size limit (RLIMIT_FSIZE) is killed by SIGXFSZ unless it ignores it;
// ignored, the write fails with EFBIG and the events count as on a full disk.
void IgnoreFileSizeSignal() {
    struct sigaction current {};
    if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGXFSZ, &ignore, nullptr);
    }
}

struct TItem {
    TSiteEvent event;
    TEventWriter::TKept kept;
    std::size_t bytes = 0;
};

void CallAll(std::vector<TEventWriter::TKept>& kept) {
    for (auto& k : kept)
        if (k) k();
    kept.clear();
}

}  // namespace

bool CutValue(QString& value, std::size_t maxBytes) {
    if (static_cast<std::size_t>(value.size()) * 3 <= maxBytes) return false;  // fits whatever it holds
    const QByteArray utf8 = value.toUtf8();
    if (static_cast<std::size_t>(utf8.size()) <= maxBytes) return false;
    qsizetype keep = static_cast<qsizetype>(maxBytes);
    while (keep > 0 && (static_cast<unsigned char>(utf8[keep]) & 0xC0) == 0x80) --keep;
    value = QString::fromUtf8(utf8.constData(), keep) + QStringLiteral("…(%1 bytes)").arg(utf8.size());
    return true;
}

struct TEventWriter::TShared {
    TShared(QString p, TOptions o) : path(std::move(p)), options(o) {}

    const QString path;
    const TOptions options;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<TItem> incoming;  // on their way to the spool
    std::deque<TItem> direct;    // to the store from memory: no spool, or the spool refused them
    std::size_t appending = 0;   // events of the group being appended
    std::size_t inFlight = 0;    // events of the direct batch being written
    std::size_t queuedBytes = 0;
    std::uint64_t posted = 0;  // accepted
    std::uint64_t done = 0;    // of those, in the store or dropped
    std::uint64_t written = 0;
    std::uint64_t dropped = 0;
    std::int64_t spooled = 0;  // appended to this run's spool and not in the store yet (the store may read
                               // a group back before the spooler counts it)
    std::uint64_t replayed = 0;
    std::uint64_t cut = 0;
    std::uint64_t pruned = 0;
    std::uint64_t batches = 0;
    std::uint64_t writeNs = 0;
    QString lastError;
    bool spooling = false;  // a group step is queued on the spooler or running
    bool draining = false;  // a drain is queued on the worker or running
    bool accepting = false;
    bool stopping = false;
    bool abandon = false;  // the worker returns at its next step
    bool stopped = false;
    bool pruneDue = false;
    std::optional<TSiteResult> opened;
    std::function<void(const TEventWriterStats&)> observer;

    // The spool and how far the store has it; Clear only under `mutex` with nothing being appended.
    std::unique_ptr<TEventSpool> spool;
    std::int64_t storedTo = 0;  // under `mutex`; the worker reads the file from here

    // Worker only.
    std::unique_ptr<TSiteStore> store;
    std::vector<std::unique_ptr<TEventSpool>> leftovers;
    std::int64_t leftoverAt = 0;
    std::size_t leftoversLeft = 0;  // under `mutex`: leftovers not replayed whole yet
    std::int64_t lastRetentionMs = 0;
    bool pruneWrapped = false;

    std::unique_ptr<TSerialExecutor> spooler;
    std::unique_ptr<TSerialExecutor> worker;

    TEventWriterStats StatsLocked() const {
        TEventWriterStats s;
        s.written = written;
        s.dropped = dropped;
        s.queued = incoming.size() + direct.size() + appending + inFlight;
        s.queuedBytes = queuedBytes;
        s.spooled = spooled > 0 ? static_cast<std::uint64_t>(spooled) : 0;
        s.replayed = replayed;
        s.cut = cut;
        s.pruned = pruned;
        s.pruning = pruneDue;
        s.lastError = lastError;
        s.batches = batches;
        s.writeNs = writeNs;
        return s;
    }

    // Empties the spool once the store has all of it and no group is being appended: from the worker when
    // it catches up, from the spooler before its next group, so that a steady stream of callbacks does not
    // keep the file growing.
    void ClearSpoolLocked() {
        if (!spool || appending != 0 || storedTo == 0 || storedTo != spool->End()) return;
        QString error;
        if (spool->Clear(error))
            storedTo = 0;
        else
            lastError = error;
    }

    void KickDrainLocked() {
        if (draining || abandon) return;
        draining = true;
        worker->Post([this] { Drain(); });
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
            pruneDue = options.retentionDays > 0;
        }
        opened = r;
        changed.notify_all();
    }

    void Observe() {
        std::function<void(const TEventWriterStats&)> observe;
        TEventWriterStats stats;
        {
            std::lock_guard lk(mutex);
            stats = StatsLocked();
            observe = observer;
        }
        if (observe) observe(stats);
    }

    // --- The spooler: appends what has queued as one group, then tells the posters.
    void Spool() {
        for (;;) {
            QList<TSiteEvent> group;
            std::vector<TKept> kept;
            std::size_t bytes = 0;
            {
                std::lock_guard lk(mutex);
                ClearSpoolLocked();
                if (incoming.empty()) {
                    spooling = false;
                    changed.notify_all();
                    return;
                }
                while (!incoming.empty() && static_cast<std::size_t>(group.size()) < kMaxGroup &&
                       (group.isEmpty() || bytes + incoming.front().bytes <= kMaxGroupBytes)) {
                    TItem& item = incoming.front();
                    bytes += item.bytes;
                    group.append(std::move(item.event));
                    kept.push_back(std::move(item.kept));
                    incoming.pop_front();
                }
                appending = static_cast<std::size_t>(group.size());
            }
            QString error;
            const bool ok = spool->Append(group, error);
            {
                std::lock_guard lk(mutex);
                appending = 0;
                if (ok) {
                    spooled += group.size();
                    queuedBytes -= bytes;
                } else {
                    // Not on disk: the store may still take them from memory, and they are kept once it has.
                    lastError = error;
                    for (qsizetype i = 0; i < group.size(); ++i)
                        direct.push_back({std::move(group[i]), std::move(kept[static_cast<std::size_t>(i)]),
                                          i == 0 ? bytes : 0});
                    kept.clear();
                }
                KickDrainLocked();
                changed.notify_all();
            }
            CallAll(kept);
            if (!ok) Observe();
        }
    }

    // --- The worker: the store.

    // One transaction, tried again while another connection holds the lock (from memory only: spooled
    // events wait in the spool instead).
    TSiteResult Write(const QList<TSiteEvent>& batch, int retries) {
        TSiteResult r;
        for (int attempt = 0;; ++attempt) {
            r = store->AddEvents(batch);
            if (r || r.fault != TSiteFault::Busy || attempt >= retries) return r;
            std::lock_guard lk(mutex);
            if (stopping) return r;  // stopping: no more waiting on the lock
        }
    }

    // Whether the store has `e` already: a leftover spool's records up to where its run died may be in.
    bool AlreadyStored(const TSiteEvent& e) {
        TEventQuery q;
        q.sinceMs = e.receivedMs;
        q.untilMs = e.receivedMs + 1;
        q.limit = 1000;
        TEventPage page;
        if (!store->SearchEvents(q, page)) return false;
        for (const TSiteEvent& s : page.events)
            if (s.peer == e.peer && s.kind == e.kind && s.params == e.params) return true;
        return false;
    }

    // Waits `d` unless the writer is told to stop meanwhile.
    void Pause(std::chrono::milliseconds d) {
        std::unique_lock lk(mutex);
        changed.wait_for(lk, d, [this] { return abandon; });
    }

    // Deletes one small step of old events when due; true when there may be more.
    bool PruneStep() {
        if (!store || options.retentionDays <= 0) return false;
        const std::int64_t now = NowMs();
        {
            std::lock_guard lk(mutex);
            if (stopping || abandon) return false;  // the rest waits for the next start
            if (!pruneDue && now - lastRetentionMs >= kRetentionEveryMs) pruneDue = true;
            if (!pruneDue) return false;
        }
        std::int64_t deleted = 0;
        const TSiteResult r =
            store->DeleteEventsBefore(now - options.retentionDays * kDayMs, kRetentionBatch, &deleted, 1);
        std::lock_guard lk(mutex);
        pruned += static_cast<std::uint64_t>(deleted);
        if (!r) lastError = r.text;
        if (r && deleted == kRetentionBatch) return true;
        pruneDue = false;  // done, or refused: again in an hour
        lastRetentionMs = now;
        return false;
    }

    // The first leftover is replayed whole (up to where it does not read): it goes.
    void DoneWithLeftover() {
        leftovers.front()->Remove();
        std::lock_guard lk(mutex);
        leftovers.erase(leftovers.begin());
        leftoverAt = 0;
        --leftoversLeft;
        changed.notify_all();
    }

    enum class TSource { None, Leftover, Direct, Own };

    void Drain() {
        for (;;) {
            TSource source = TSource::None;
            QList<TSiteEvent> batch;
            std::vector<TKept> kept;
            std::size_t bytes = 0;
            std::int64_t from = 0;
            {
                std::lock_guard lk(mutex);
                if (abandon) {
                    draining = false;
                    changed.notify_all();
                    return;
                }
                if (!leftovers.empty() && store) {
                    source = TSource::Leftover;
                } else if (!direct.empty()) {
                    source = TSource::Direct;
                    while (!direct.empty() && static_cast<std::size_t>(batch.size()) < options.maxBatch) {
                        bytes += direct.front().bytes;
                        batch.append(std::move(direct.front().event));
                        kept.push_back(std::move(direct.front().kept));
                        direct.pop_front();
                    }
                    inFlight = static_cast<std::size_t>(batch.size());
                } else if (spool && store && storedTo < spool->End()) {
                    source = TSource::Own;
                    from = storedTo;
                }
            }
            if (source == TSource::None) {
                if (PruneStep()) continue;
                std::lock_guard lk(mutex);
                const bool more = !direct.empty() || (spool && store && storedTo < spool->End()) ||
                                  (!leftovers.empty() && store);
                if (more) continue;
                draining = false;
                changed.notify_all();
                return;
            }
            std::int64_t next = 0;
            if (source == TSource::Leftover) {
                TEventSpool& file = *leftovers.front();
                file.Read(leftoverAt, static_cast<int>(options.maxBatch), options.maxBatchBytes, batch, next);
                if (batch.isEmpty()) {  // replayed whole (or the rest does not read)
                    DoneWithLeftover();
                    continue;
                }
                QList<TSiteEvent> fresh;
                for (TSiteEvent& e : batch)
                    if (!AlreadyStored(e)) fresh.append(std::move(e));
                batch = std::move(fresh);
            } else if (source == TSource::Own) {
                if (!spool->Read(from, static_cast<int>(options.maxBatch), options.maxBatchBytes, batch,
                                 next) &&
                    batch.isEmpty()) {
                    // A record this run wrote does not read back: nothing after it can be trusted either.
                    std::lock_guard lk(mutex);
                    lastError = spool->Path() + QStringLiteral(": 暂存文件读不回来，之后的事件无法写入");
                    storedTo = spool->End();
                    continue;
                }
            }

            const auto began = std::chrono::steady_clock::now();
            TSiteResult r;
            if (!batch.isEmpty()) {
                if (!store)
                    r = TSiteResult{TSiteFault::Other, lastError};
                else
                    r = Write(batch, source == TSource::Direct ? options.busyRetries : 0);
            }
            const auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now() - began);
            bool retryLater = false;
            {
                std::lock_guard lk(mutex);
                const auto n = static_cast<std::uint64_t>(batch.size());
                if (r && n) {
                    written += n;
                    ++batches;
                    writeNs += static_cast<std::uint64_t>(spent.count());
                }
                if (!r) lastError = r.text;
                switch (source) {
                    case TSource::Direct:
                        if (!r) dropped += n;
                        done += n;
                        queuedBytes -= bytes;
                        inFlight = 0;
                        if (!r &&
                            stopping) {  // the database refuses: what is left goes the same way, at once
                            for (TItem& item : direct) {
                                kept.push_back(std::move(item.kept));
                                queuedBytes -= item.bytes;
                            }
                            dropped += direct.size();
                            done += direct.size();
                            direct.clear();
                        }
                        break;
                    case TSource::Leftover:
                        if (r) {
                            replayed += n;
                            leftoverAt = next;
                            if (next >= leftovers.front()->End()) {
                                leftovers.front()->Remove();
                                leftovers.erase(leftovers.begin());
                                leftoverAt = 0;
                                --leftoversLeft;
                            }
                        } else {
                            retryLater = r.fault != TSiteFault::Busy;
                        }
                        break;
                    case TSource::Own:
                        if (r) {
                            storedTo = next;
                            spooled -= static_cast<std::int64_t>(n);
                            done += n;
                            ClearSpoolLocked();  // all in: the file starts again empty
                        } else {
                            retryLater = r.fault != TSiteFault::Busy;
                        }
                        break;
                    case TSource::None:
                        break;
                }
                changed.notify_all();
            }
            CallAll(kept);
            Observe();
            if (retryLater) Pause(kRetryRefused);  // they wait in the spool
            PruneStep();
        }
    }
};

TEventWriter::TEventWriter(QString path, TOptions options)
    : shared_(std::make_shared<TShared>(std::move(path), options)) {
    TShared* s = shared_.get();
    // The store belongs to the worker's thread: it is opened there and closed there as its last act.
    s->worker = std::make_unique<TSerialExecutor>([s] { s->store.reset(); });
    s->spooler = std::make_unique<TSerialExecutor>();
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
    IgnoreFileSizeSignal();
    s->worker->Post([s] { s->Open(); });
    {
        std::unique_lock lk(s->mutex);
        s->changed.wait(lk, [s] { return s->opened.has_value(); });
        if (!*s->opened) return *s->opened;
    }
    // This run's spool first: it is held, so the search for leftovers passes it by.
    std::unique_ptr<TEventSpool> spool;
    QString error;
    if (s->options.spool) spool = TEventSpool::Create(s->path, error);
    auto leftovers = TEventSpool::Leftovers(s->path);
    std::lock_guard lk(s->mutex);
    if (!error.isEmpty()) s->lastError = error;  // events then go to the store from memory
    s->spool = std::move(spool);
    s->leftoversLeft = leftovers.size();
    s->worker->Post([s, leftovers = std::make_shared<decltype(leftovers)>(std::move(leftovers))] {
        std::lock_guard held(s->mutex);
        s->leftovers = std::move(*leftovers);
    });
    s->KickDrainLocked();
    return *s->opened;
}

bool TEventWriter::Post(TSiteEvent event, TKept kept) {
    TShared* s = shared_.get();
    std::size_t cut = 0;
    for (QString* text : {&event.peer, &event.address, &event.deviceKey, &event.personId})
        CutValue(*text, s->options.maxValueBytes);
    if (s->options.maxValueBytes > 0) {
        bool long_ = false;
        for (const auto& [name, value] : event.params)
            if (static_cast<std::size_t>(name.size() + value.size()) * 3 > s->options.maxValueBytes)
                long_ = true;
        if (long_) {
            QList<TEventParams::TPair> pairs;
            pairs.reserve(event.params.size());
            for (auto [name, value] : event.params) {
                cut += CutValue(name, s->options.maxValueBytes) ? 1 : 0;
                cut += CutValue(value, s->options.maxValueBytes) ? 1 : 0;
                pairs.append({std::move(name), std::move(value)});
            }
            event.params = TEventParams(std::move(pairs));
        }
    }
    const std::size_t bytes = EventBytes(event);
    {
        std::lock_guard lk(s->mutex);
        s->cut += cut;
        QString refusal;
        if (!s->accepting || s->stopping) {
            if (s->lastError.isEmpty())
                refusal = s->path + QStringLiteral(": 无法写入事件：") +
                          (s->stopping ? QStringLiteral("写入已停止") : QStringLiteral("数据库没有打开"));
        } else if (s->incoming.size() + s->direct.size() + s->appending + s->inFlight >=
                   s->options.maxQueued) {
            refusal = s->path +
                      QStringLiteral(": 无法写入事件：等待写入的事件已满 %1 条").arg(s->options.maxQueued);
        } else if (s->queuedBytes + bytes > s->options.maxQueuedBytes) {
            refusal = s->path + QStringLiteral(": 无法写入事件：等待写入的事件已满 %1 MiB")
                                    .arg(s->options.maxQueuedBytes / (1024 * 1024));
        } else {
            s->queuedBytes += bytes;
            ++s->posted;
            if (s->spool) {
                s->incoming.push_back({std::move(event), std::move(kept), bytes});
                if (!s->spooling) {
                    s->spooling = true;
                    s->spooler->Post([s] { s->Spool(); });
                }
            } else {
                s->direct.push_back({std::move(event), std::move(kept), bytes});
                s->KickDrainLocked();
            }
            return true;
        }
        ++s->dropped;
        if (!refusal.isEmpty()) s->lastError = refusal;
    }
    if (kept) kept();
    return false;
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
        s->pruneDue = false;
        // What is in memory goes to the spool (or, without one, to the store or counted as dropped) ...
        s->changed.wait(lk, [s] { return !s->spooling && s->direct.empty() && s->inFlight == 0; });
        // ... and the store gets a moment for what is spooled; the rest waits there for the next start.
        s->changed.wait_for(lk, s->options.stopGrace,
                            [s] { return s->done >= s->posted && s->leftoversLeft == 0; });
        s->abandon = true;
        s->accepting = false;
        s->changed.notify_all();
    }
    s->spooler.reset();
    s->worker.reset();  // joins; the store closes on the worker
    std::lock_guard lk(s->mutex);
    s->stopped = true;
    // Left on disk when it holds what the store has not got: the next start replays it.
    if (s->spool && s->storedTo >= s->spool->End()) s->spool->Remove();
    s->spool.reset();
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
