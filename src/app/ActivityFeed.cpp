/*
 * Gathers events from the posting threads, sends finished ones to the journal and holds them for
 * the view until Take empties the queue. `due_` links the two sides: Post and SetWake call the
 * wake only while it is false, and Take clears it again.
 */
#include "app/ActivityFeed.h"

using vantor::TActivity;

void TActivityFeed::Post(TActivity activity) {
    // The journal keeps what happened: an exchange once it has ended.
    if (!activity.inFlight && journalOn_.load(std::memory_order_relaxed)) {
        QString error;
        if (!journal_.Write(activity, error)) {
            journalOn_ = false;
            const std::lock_guard lock(mu_);
            journalError_ = error;
        }
    }
    // Prepared before the lock is taken, so other posting threads do not wait for it.
    vantor::TKeptActivity kept = vantor::KeepForView(std::move(activity));
    const std::lock_guard lock(mu_);
    waiting_.push_back(std::move(kept));
    if (waiting_.size() > kMaxWaiting) {
        waiting_.pop_front();
        ++dropped_;
    }
    if (!due_ && wake_) {
        due_ = true;
        wake_();  // under the lock, so SetWake({}) waits for a wake already under way
    }
}

vantor::TActivityHook TActivityFeed::Hook(std::shared_ptr<TActivityFeed> feed) {
    return [feed = std::move(feed)](const TActivity& activity) { feed->Post(activity); };
}

// The wake runs with `mu_` held, so it must not call back into the feed; it should only hand the
// work on.
void TActivityFeed::SetWake(std::function<void()> wake) {
    const std::lock_guard lock(mu_);
    wake_ = std::move(wake);
    if (wake_ && !waiting_.empty() && !due_) {
        due_ = true;
        wake_();
    }
}

TActivityFeed::TBatch TActivityFeed::Take() {
    TBatch batch;
    std::deque<vantor::TKeptActivity> taken;
    {
        const std::lock_guard lock(mu_);
        taken.swap(waiting_);
        batch.dropped = dropped_;
        dropped_ = 0;
        batch.journalError = std::move(journalError_);
        // A moved-from string has no specified content, so it is cleared explicitly.
        journalError_.clear();
        due_ = false;
    }
    batch.events.reserve(taken.size());
    for (auto& event : taken) batch.events.push_back(std::move(event));
    return batch;
}

bool TActivityFeed::OpenJournal(const QString& path, QString& error) {
    if (!journal_.Open(path, error)) return false;
    journalOn_ = true;
    return true;
}
