#pragma once
// Writes callbacks into the site store off the caller's thread, so the listener answers terminals whatever
// the database does. Whoever owns the listener posts each entry (SiteEventFrom) from the listener's
// threads.
//
// A posted event first goes to the spool (EventSpool.h), a file beside the store: one thread appends what
// has queued as one group and syncs it once, then tells each event's poster that it is kept (`kept`), so a
// recognition can be answered although the store has not got it yet. A second thread (with its own
// connection) reads the spool back and writes it into the store in batches, one transaction each, and
// between batches deletes events past their retention, a few rows at a time. Spools that an earlier run left
// (killed, the power gone) are replayed into the store at Start and removed.
//
// Nothing is lost silently: an event that finds the queue full (in count or bytes), or that neither the
// spool nor the store takes, is counted as dropped (its `kept` is called all the same, so the terminal is
// answered) and the last refusal is kept for the owner to show. Without a spool (the option off, or the
// file cannot be made) events go to the store from memory and are kept once their batch is committed.
//
//     TEventWriter writer(store path);
//     if (const TSiteResult r = writer.Start(); !r) show r.text;   // events are then counted as dropped
//     listener sink: writer.Post(SiteEventFrom(e.received, e.peer, e.path, e.params.Items()), reply);
//     ...
//     listener.Stop(); writer.Stop();           // spools what is queued; the store gets a moment for the
//     rest
#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "site/SiteStore.h"

namespace vantor {

struct TEventWriterStats {
    std::uint64_t written = 0;  // in the store, replayed ones included
    std::uint64_t dropped = 0;  // queue full, refused by the spool and the database, or left when stopped
    std::size_t queued = 0;     // in memory, waiting for the spool or the store, the batch in flight included
    std::size_t queuedBytes = 0;
    std::uint64_t spooled = 0;   // in the spool, not in the store yet (kept for the next start once stopped)
    std::uint64_t replayed = 0;  // of `written`, from the spools of earlier runs
    std::uint64_t cut = 0;       // parameter values cut to TOptions::maxValueBytes
    std::uint64_t pruned = 0;    // old events deleted
    bool pruning = false;        // old events are being deleted
    QString lastError;  // the last refusal, e.g. "…/site.sqlite: 无法写入事件：disk I/O error"
    std::uint64_t batches = 0;  // transactions written
    std::uint64_t writeNs = 0;  // time spent in them, for the written events' insert rate
};

class TEventWriter {
public:
    // Called once, on any thread, when a posted event is in the spool or the store, or will not be.
    using TKept = std::function<void()>;

    static constexpr std::size_t kDefaultQueueBytes = 64u * 1024 * 1024;
    static constexpr std::size_t kDefaultMaxValueBytes = 128u * 1024;

    struct TOptions {
        std::size_t maxQueued = 65536;
        // Bytes of events in memory (a posted event counts its texts); a small PC affords the default.
        std::size_t maxQueuedBytes = kDefaultQueueBytes;
        std::size_t maxBatch = 1000;            // events per transaction
        std::size_t maxBatchBytes = 16u << 20;  // and their bytes, read back from the spool
        // A parameter value longer than this (UTF-8 bytes) is stored cut, followed by "…(N bytes)" with its
        // whole length.
        std::size_t maxValueBytes = kDefaultMaxValueBytes;
        // Without a spool: a batch refused as busy is tried this many times more (each waits the busy
        // time-out) before its events count as dropped. Spooled events are tried until they are in.
        int busyRetries = 3;
        // Events older than this many days are deleted when the writer starts and every hour after, a few
        // rows between batches; 0 keeps them all.
        int retentionDays = TSiteStore::kDefaultRetentionDays;
        bool spool = true;
        // How long Stop lets the store take what is spooled; the rest waits in the spool for the next start.
        std::chrono::milliseconds stopGrace{300};
    };

    explicit TEventWriter(QString path, TOptions options);
    explicit TEventWriter(QString path);
    // Stop().
    ~TEventWriter();
    TEventWriter(const TEventWriter&) = delete;
    TEventWriter& operator=(const TEventWriter&) = delete;

    // Opens the store on the worker and waits for that, makes the spool and starts replaying earlier
    // spools. On failure every event posted later is dropped and counted, with the failure as the last error.
    TSiteResult Start();

    // Any thread, never waits. False when the event was dropped (counted); `kept` is then called before
    // Post returns.
    bool Post(TSiteEvent event, TKept kept = nullptr);

    // Waits until every event posted before the call is in the store or dropped; false when `timeout` passed
    // first.
    bool Flush(std::chrono::milliseconds timeout);

    // Spools what is queued (without a spool: writes it, or drops it counted when the database refuses),
    // stops deleting old events, gives the store stopGrace for what is spooled, then ends the workers.
    // Later posts are dropped and counted. Any thread but the workers'; calling it again does nothing.
    void Stop();

    TEventWriterStats Stats() const;

    // Called on the worker after each batch is written or dropped, with the counts then; for a view that
    // refreshes. Set before Start.
    void OnBatch(std::function<void(const TEventWriterStats&)> observer);

    struct TShared;  // the queue and the counts, shared with the workers

private:
    std::shared_ptr<TShared> shared_;
};

// `value` as stored: at most `maxBytes` of UTF-8 (cut at a character's start) followed by "…(N bytes)" with
// its whole length, when it is longer. True when it was cut.
bool CutValue(QString& value, std::size_t maxBytes);

}  // namespace vantor
