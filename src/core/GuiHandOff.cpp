#include "core/GuiHandOff.h"

#include <QMetaObject>
#include <QObject>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace vantor {

struct TGuiHandOff::TState {
    struct TEntry {
        TStep step;
        std::shared_ptr<bool> done;  // set once the step has run, for a waiting worker; guarded by mutex
    };

    std::mutex mutex;
    std::condition_variable ran;  // a waited-for step ran, or the hand-off was abandoned
    std::deque<TEntry> steps;
    bool callQueued = false;  // a drain call is on its way and has not started yet
    bool abandoned = false;
    QObject* context = nullptr;  // cleared under the mutex when it is destroyed
    QMetaObject::Connection watch;

    void Abandon() {
        std::deque<TEntry> dropped;
        {
            std::lock_guard lock(mutex);
            abandoned = true;
            context = nullptr;
            dropped.swap(steps);
        }
        ran.notify_all();
        // `dropped` goes here, outside the lock: a step's captures may do anything when they are let go.
    }

    // Makes sure, under the lock, that a drain call is on its way. Returns our copy of a call just queued,
    // for the caller to let go after the lock: if it turns out to be the only one left (Qt dropped its copy
    // unrun), letting it go abandons.
    std::function<void()> CallLocked(const std::shared_ptr<TState>& self) {
        if (callQueued || !context) return {};
        callQueued = true;
        // One queued call, whoever holds copies of it. When Qt drops it unrun (its receiver is gone), nothing
        // can run the steps any more: that abandons the hand-off.
        struct TCall {
            std::shared_ptr<TState> state;
            bool ran = false;
            ~TCall() {
                if (!ran) state->Abandon();
            }
        };
        auto call = std::make_shared<TCall>();
        call->state = self;
        std::function<void()> queued = [call] {
            call->ran = true;
            call->state->Drain(call->state);
        };
        // Under the lock, so that the context cannot be destroyed between the check and the post.
        QMetaObject::invokeMethod(context, queued, Qt::QueuedConnection);
        return queued;
    }

    // GUI thread. Steps are taken one at a time, and while more wait another drain call is on its way: a
    // step that runs a modal loop lets the later steps run in that loop, still in their order, instead of
    // holding them back until it returns.
    void Drain(const std::shared_ptr<TState>& self) {
        {
            std::lock_guard lock(mutex);
            callQueued = false;
        }
        for (;;) {
            TEntry entry;
            std::function<void()> queued;
            {
                std::lock_guard lock(mutex);
                if (abandoned || steps.empty()) return;
                entry = std::move(steps.front());
                steps.pop_front();
                if (!steps.empty()) queued = CallLocked(self);
            }
            queued = nullptr;
            struct TDone {
                TState& state;
                std::shared_ptr<bool> done;
                ~TDone() {
                    if (!done) return;
                    {
                        std::lock_guard lock(state.mutex);
                        *done = true;
                    }
                    state.ran.notify_all();
                }
            } signal{*this, std::move(entry.done)};
            entry.step();  // no lock held
        }
    }

    // Puts `entry` in the queue and, unless a drain call is already on its way, sends one.
    bool Queue(const std::shared_ptr<TState>& self, TEntry entry) {
        std::function<void()> queued;
        {
            std::unique_lock lock(mutex);
            if (abandoned) {
                lock.unlock();
                return false;  // `entry` is dropped outside the lock
            }
            steps.push_back(std::move(entry));
            queued = CallLocked(self);
        }
        return true;  // `queued` goes here, outside the lock
    }
};

TGuiHandOff::TGuiHandOff(QObject* context) : state_(std::make_shared<TState>()) {
    state_->context = context;
    state_->watch = QObject::connect(context, &QObject::destroyed, [weak = std::weak_ptr<TState>(state_)] {
        if (auto state = weak.lock()) state->Abandon();
    });
}

TGuiHandOff::~TGuiHandOff() {
    QObject::disconnect(state_->watch);
    state_->Abandon();
}

bool TGuiHandOff::Post(TStep step) {
    return state_->Queue(state_, {std::move(step), nullptr});
}

bool TGuiHandOff::Run(TStep step) {
    auto done = std::make_shared<bool>(false);
    if (!state_->Queue(state_, {std::move(step), done})) return false;
    std::unique_lock lock(state_->mutex);
    state_->ran.wait(lock, [&] { return *done || state_->abandoned; });
    return *done;
}

void TGuiHandOff::Abandon() {
    state_->Abandon();
}

bool TGuiHandOff::Abandoned() const {
    std::lock_guard lock(state_->mutex);
    return state_->abandoned;
}

}  // namespace vantor
