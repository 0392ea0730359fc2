/*
 * Lets a worker have a step run on another thread and wait for it. Run posts a closure that shares
 * the mutex-guarded state, then sleeps until the step is marked done or Abandon has set the flag.
 * That flag is never cleared, so an abandoned hand-off stays closed.
 */
#include "link/GuiHandOff.h"

#include <condition_variable>
#include <mutex>

namespace vantor {

struct TGuiHandOff::TState {
    std::mutex mutex;
    std::condition_variable cv;
    bool abandoned = false;
};

TGuiHandOff::TGuiHandOff(TPostToGui post) : state_(std::make_shared<TState>()), post_(std::move(post)) {}

TGuiHandOff::~TGuiHandOff() {
    Abandon();
}

bool TGuiHandOff::Run(std::function<void()> step) {
    auto state = state_;
    auto done = std::make_shared<bool>(false);  // guarded by state->mutex
    {
        std::lock_guard lock(state->mutex);
        if (state->abandoned) return false;
    }
    // Posted with the mutex released, since the task locks it too and a post that ran it at once
    // would deadlock.
    post_([state, done, step = std::move(step)] {
        {
            std::lock_guard lock(state->mutex);
            if (state->abandoned) return;
        }
        step();  // no lock held: the step may run a modal loop
        {
            std::lock_guard lock(state->mutex);
            *done = true;
        }
        state->cv.notify_all();
    });
    std::unique_lock lock(state->mutex);
    state->cv.wait(lock, [&] { return *done || state->abandoned; });
    // False can also mean that the step has started and is still running.
    return *done;
}

void TGuiHandOff::Abandon() {
    {
        std::lock_guard lock(state_->mutex);
        state_->abandoned = true;
    }
    state_->cv.notify_all();
}

}  // namespace vantor
