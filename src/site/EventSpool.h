#pragma once
// The spool: an append-only file beside the store that holds callbacks until the store has them, so that a
// terminal is answered as soon as its callback is on disk, even while another process holds the store's
// lock. The event writer appends what has queued as one group and syncs it once (many callbacks per sync);
// its store side reads the records back in order and writes them into the store, and empties the file once
// the store has them all. A run that ends before that leaves its file, and the next writer on the same store
// replays it (leaving out what the store already has) and removes it.
//
// One file per run, "<store>-spool-<pid>-<ms>", held with an exclusive flock while in use: a window and a
// `vantorctl listen` on one store never read each other's file, and a file nobody holds is a leftover.
//
// A record is its payload's length (4 bytes, little-endian), the payload's CRC-32 (4 bytes) and the payload
// (QDataStream: received ms, peer, kind, then the parameters as UTF-8 name and value). A record cut short or
// failing its check ends the file: that is where a run died while appending.
#include <QList>
#include <QString>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "site/SiteTypes.h"

namespace vantor {

class TEventSpool {
public:
    // Makes this run's file beside `storePath`; null with the reason in `error`.
    static std::unique_ptr<TEventSpool> Create(const QString& storePath, QString& error);
    // The files of earlier runs on this store that no process holds, each taken for replay, oldest first.
    static std::vector<std::unique_ptr<TEventSpool>> Leftovers(const QString& storePath);

    ~TEventSpool();  // closes the file and leaves it
    TEventSpool(const TEventSpool&) = delete;
    TEventSpool& operator=(const TEventSpool&) = delete;

    const QString& Path() const { return path_; }

    // One thread appends, another reads what is appended; Clear only while neither runs.

    // Appends the events and syncs the file: false with the reason when not all of it is on disk (a full
    // disk, the file size limit); the file then ends where it ended before.
    bool Append(const QList<TSiteEvent>& events, QString& error);
    // The end of the last whole record appended.
    std::int64_t End() const { return end_.load(std::memory_order_acquire); }
    // Reads the records from `offset` up to End(): at most `maxEvents`, and no more once `maxBytes` of
    // payload are read; `next` is the offset after them. False when it stopped at a record that does not
    // read: the file ends there.
    bool Read(std::int64_t offset, int maxEvents, std::size_t maxBytes, QList<TSiteEvent>& out,
              std::int64_t& next);
    // Empties the file: the store has everything in it.
    bool Clear(QString& error);
    // Removes the file (a leftover replayed whole).
    void Remove();

private:
    TEventSpool(QString path, int fd, std::int64_t end);

    const QString path_;
    int fd_ = -1;
    std::atomic<std::int64_t> end_{0};
};

}  // namespace vantor
