#pragma once
// Where the activity events of the whole console go first, from whatever thread they happen on: the
// journal gets each one at once, the activity view gets them in batches, so a burst of thousands of
// callbacks a second costs the GUI thread one wake-up per batch, not one per event.
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/ActivityText.h"
#include "core/Journal.h"

class TActivityFeed {
public:
    // The most events waiting for the view; older ones beyond it are counted as dropped.
    static constexpr std::size_t kMaxWaiting = 20000;

    // Any thread. Never waits on the GUI thread.
    void Post(vantor::TActivity activity);
    // The same as a hook for the components; the hook keeps the feed alive.
    static vantor::TActivityHook Hook(std::shared_ptr<TActivityFeed> feed);

    // Called on the posting thread when an event arrives and no batch is due yet; the GUI thread then
    // calls Take. Set and cleared on the GUI thread; once cleared it is never called again.
    void SetWake(std::function<void()> wake);

    struct TBatch {
        std::vector<vantor::TKeptActivity> events;
        qint64 dropped = 0;    // events that never reached the view
        QString journalError;  // the journal failed and is closed now
    };
    // GUI thread: everything that arrived since the last Take.
    TBatch Take();

    // Starts appending every event to `path`; on failure returns false with the reason.
    bool OpenJournal(const QString& path, QString& error);

private:
    std::mutex mu_;
    std::deque<vantor::TKeptActivity> waiting_;
    qint64 dropped_ = 0;
    bool due_ = false;  // Take comes: no wake needed
    std::function<void()> wake_;
    QString journalError_;
    std::atomic<bool> journalOn_{false};
    vantor::TJournal journal_;
};
