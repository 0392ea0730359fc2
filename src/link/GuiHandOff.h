#pragma once
// A worker's step that must run on the GUI thread while the worker waits for it. The wait can be abandoned
// (the link or the window shutting down): the worker goes on at once and the step, if it has not run yet,
// never runs, so a GUI thread that is itself waiting for the worker cannot deadlock.
#include <functional>
#include <memory>

namespace vantor {

// Queues a task for the GUI thread. Callable from any thread.
using TPostToGui = std::function<void(std::function<void()>)>;

class TGuiHandOff {
public:
    explicit TGuiHandOff(TPostToGui post);
    ~TGuiHandOff();
    TGuiHandOff(const TGuiHandOff&) = delete;
    TGuiHandOff& operator=(const TGuiHandOff&) = delete;

    // Worker side: hands `step` to the GUI thread and waits until it has run (true) or the hand-off was
    // abandoned (false). Once abandoned, returns false without posting.
    bool Run(std::function<void()> step);

    // Any thread: wakes a waiting worker and drops every step that has not started yet.
    void Abandon();

private:
    struct TState;
    std::shared_ptr<TState> state_;  // shared with the queued steps, which may outlive this object
    TPostToGui post_;
};

}  // namespace vantor
