#pragma once
// The one way back to the GUI thread. A worker hands a step over and either goes on at once (Post) or waits
// until the step has run (Run). Steps run on the context object's thread, in the order they were handed
// over; a burst of steps wakes that thread once.
//
// Shutdown abandons the hand-off: a waiting worker wakes at once, steps not started yet never run (they are
// destroyed unrun, so whatever they hold is let go), and later steps are refused. The context going away
// abandons it too, so a step never runs against a destroyed object.
//
//     TGuiHandOff gui(window);                      // built on the GUI thread
//     gui.Post([=] { log->append(line); });         // any thread, returns at once
//     if (!gui.Run([&] { answer = AskUser(); }))    // worker: waits for the GUI thread ...
//         return;                                   // ... or for the abandon
//     gui.Abandon();                                // the owner stopping; never waits
#include <functional>
#include <memory>

class QObject;

namespace vantor {

class TGuiHandOff {
public:
    using TStep = std::function<void()>;

    // Steps run on `context`'s thread as queued calls. Construct on any thread while `context` lives.
    explicit TGuiHandOff(QObject* context);
    ~TGuiHandOff();  // abandons
    TGuiHandOff(const TGuiHandOff&) = delete;
    TGuiHandOff& operator=(const TGuiHandOff&) = delete;

    // Any thread: queues `step` and returns at once; false (the step dropped here) once abandoned.
    bool Post(TStep step);
    // Worker: queues `step` and waits until it has run (true) or the hand-off is abandoned (false). Must
    // not be called on the GUI thread, which would wait for itself.
    bool Run(TStep step);

    // Any thread, never waits: wakes every waiting worker and destroys every step not started yet. A step
    // already running finishes.
    void Abandon();
    bool Abandoned() const;

    struct TState;  // shared with the queued calls, which may outlive this object

private:
    std::shared_ptr<TState> state_;
};

}  // namespace vantor
