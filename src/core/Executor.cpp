#include "core/Executor.h"

#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

namespace vantor {

struct TSerialExecutor::TState {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<TWork> queue;
    std::function<void()> stop;
    std::function<void()> atEnd;
    bool inFlight = false;
    bool abandoned = false;
    std::atomic<bool> ended{false};

    void Loop() {
        for (;;) {
            TWork work;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return abandoned || !queue.empty(); });
                if (abandoned) break;
                work = std::move(queue.front());
                queue.pop_front();
                inFlight = true;
            }
            // Work is expected to report its own failures; one that throws anyway must not end the thread.
            try {
                work();
            } catch (const std::exception& e) {
                qWarning("background work failed: %s", e.what());
            } catch (...) {
                qWarning("background work failed");
            }
            work = nullptr;  // its captures go here, on this thread
            std::lock_guard lock(mutex);
            inFlight = false;
        }
        std::function<void()> last;
        {
            std::lock_guard lock(mutex);  // a stop hook still running finishes first
            last = std::move(atEnd);
            stop = nullptr;
        }
        if (last) last();
        last = nullptr;
        ended.store(true);
    }
};

TSerialExecutor::TSerialExecutor(std::function<void()> atEnd) : state_(std::make_shared<TState>()) {
    state_->atEnd = std::move(atEnd);
    thread_ = std::thread([state = state_] { state->Loop(); });
}

TSerialExecutor::~TSerialExecutor() {
    Abandon();
    if (thread_.joinable()) thread_.join();
}

bool TSerialExecutor::Post(TWork work) {
    {
        std::unique_lock lock(state_->mutex);
        if (state_->abandoned) {
            lock.unlock();
            return false;  // `work` is dropped outside the lock
        }
        state_->queue.push_back(std::move(work));
    }
    state_->wake.notify_one();
    return true;
}

bool TSerialExecutor::OnStop(std::function<void()> stop) {
    std::unique_lock lock(state_->mutex);
    if (state_->abandoned) {
        lock.unlock();
        return false;
    }
    std::swap(state_->stop, stop);
    lock.unlock();
    return true;  // the previous hook goes here, outside the lock
}

void TSerialExecutor::Abandon() {
    std::deque<TWork> dropped;
    std::function<void()> stop;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->abandoned) return;
        state_->abandoned = true;
        dropped.swap(state_->queue);
        if (state_->inFlight && state_->stop) state_->stop();
        stop = std::move(state_->stop);
    }
    state_->wake.notify_one();
    // the dropped work and the hook go here, outside the lock
}

bool TSerialExecutor::Abandoned() const {
    std::lock_guard lock(state_->mutex);
    return state_->abandoned;
}

bool TSerialExecutor::Ended() const {
    return state_->ended.load();
}

}  // namespace vantor
