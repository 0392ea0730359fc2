#pragma once
// Writes callbacks into the site store off the caller's thread, so the listener answers terminals whatever
// the database does. Whoever owns the listener posts each entry (SiteEventFrom) from the listener's
// threads; one worker (a TSerialExecutor with its own connection) writes what has queued in batches, one
// transaction each.
//
// Nothing is lost silently: an event that finds the queue full, or whose batch the database refuses, is
// counted as dropped and the last refusal is kept for the owner to show. A batch refused because another
// process holds the lock is tried again before it counts.
//
//     TEventWriter writer(store path);
//     if (const TSiteResult r = writer.Start(); !r) show r.text;   // events are then counted as dropped
//     listener sink: writer.Post(SiteEventFrom(e.received, e.peer, e.path, e.params.Items()));
//     ...
//     listener.Stop(); writer.Stop();                                 // waits for what is queued
#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "site/SiteStore.h"

namespace vantor {

struct TEventWriterStats {
    std::uint64_t written = 0;
    std::uint64_t dropped = 0;  // queue full, refused by the database, or left when stopped
    std::size_t queued = 0;     // waiting, the batch in flight included
    QString lastError;  // the last refusal, e.g. "…/site.sqlite: 无法写入事件：disk I/O error"
    std::uint64_t batches = 0;  // transactions written
    std::uint64_t writeNs = 0;  // time spent in them, for the written events' insert rate
};

class TEventWriter {
public:
    struct TOptions {
        std::size_t maxQueued = 65536;
        std::size_t maxBatch = 1000;  // events per transaction
        // A batch refused as busy is tried this many times more (each waits the busy time-out) before its
        // events count as dropped.
        int busyRetries = 3;
        // Events older than this many days are deleted when the writer starts and every hour after;
        // 0 keeps them all.
        int retentionDays = TSiteStore::kDefaultRetentionDays;
    };

    explicit TEventWriter(QString path, TOptions options);
    explicit TEventWriter(QString path);
    // Stop().
    ~TEventWriter();
    TEventWriter(const TEventWriter&) = delete;
    TEventWriter& operator=(const TEventWriter&) = delete;

    // Opens the store on the worker and waits for that. On failure every event posted later is dropped and
    // counted, with the failure as the last error.
    TSiteResult Start();

    // Any thread, never waits. False when the event was dropped (counted).
    bool Post(TSiteEvent event);

    // Waits until every event posted before the call is written or dropped; false when `timeout` passed
    // first.
    bool Flush(std::chrono::milliseconds timeout);

    // Writes what is queued (or drops it, counted, when the database refuses), then ends the worker. Later
    // posts are dropped and counted. Any thread but the worker's; calling it again does nothing.
    void Stop();

    TEventWriterStats Stats() const;

    // Called on the worker after each batch is written or dropped, with the counts then; for a view that
    // refreshes. Set before Start.
    void OnBatch(std::function<void(const TEventWriterStats&)> observer);

    struct TShared;  // the queue and the counts, shared with the worker

private:
    std::shared_ptr<TShared> shared_;
};

}  // namespace vantor
