#pragma once
// The one way off the GUI thread: a serial executor, one per owner (a client, a click, a link connection).
// Work runs on the executor's own thread one item at a time, first in, first out.
//
// Abandoning it (the owner stopping or going away) never waits: work not started is dropped on the spot,
// the work in flight is told to stop through the stop hook the owner supplied (aborting its HTTP client,
// closing its socket), and nothing more runs. Work that reports back does so through a TGuiHandOff that the
// owner abandons at the same time, so nothing is delivered after the owner is gone.
//
// The thread is joined when the executor is destroyed, which waits for the work in flight to notice its
// stop; an owner that must not wait even that long keeps the executor until Ended() and drops it then.
//
//     TSerialExecutor worker([client] { client.reset(); });    // the end hook: the client goes last
//     worker.OnStop([raw = client.get()] { raw->Abort(); });
//     worker.Post([=] { auto r = client->Fetch(); gui.Post([=] { Show(r); }); });
//     ...
//     gui.Abandon();
//     worker.Abandon();
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace vantor {

class TSerialExecutor {
public:
    using TWork = std::function<void()>;

    // `atEnd` runs on the executor's thread as its last act, after the last work has returned: the place to
    // let go of what the work used (a client the work in flight was still inside when the owner left).
    explicit TSerialExecutor(std::function<void()> atEnd = nullptr);
    // Abandons, then waits for the thread to end.
    ~TSerialExecutor();
    TSerialExecutor(const TSerialExecutor&) = delete;
    TSerialExecutor& operator=(const TSerialExecutor&) = delete;

    // Any thread: appends `work`. False once abandoned; the work is then dropped unrun.
    bool Post(TWork work);

    // Any thread, also the work itself: what Abandon calls while work is in flight, to make that work return
    // soon. It runs on the abandoning thread with the executor's lock held, so it must be quick and must
    // not call back into the executor; in return whatever it refers to is still there while it runs (the
    // end hook waits for it). Replaces the previous hook; false, and not kept, once abandoned.
    bool OnStop(std::function<void()> stop);

    // Any thread, never waits; later calls do nothing.
    void Abandon();
    // For long work to check between its steps.
    bool Abandoned() const;

    // Abandoned and through: the end hook has run and the thread is ending, so destroying the executor
    // no longer waits for work.
    bool Ended() const;

    struct TState;  // shared with the thread

private:
    std::shared_ptr<TState> state_;
    std::thread thread_;
};

// The jobs of one owner that each run on an executor of their own (a click, a connect, a reader, a retired
// client): each is kept from its start until the owner drops it, normally once its work has reported back,
// so dropping it only waits for its thread to return. Owned and used on the owner's thread; the set's end
// waits for every job left, so the owner tells them to stop first.
template <class TJob>
class TJobSet {
public:
    template <class... Args>
    TJob& Start(Args&&... args) {
        return *jobs_.emplace_back(std::make_unique<TJob>(std::forward<Args>(args)...));
    }
    // Start, or nullptr with `error` when the job cannot be made (no thread to be had).
    template <class... Args>
    TJob* TryStart(std::string& error, Args&&... args) {
        try {
            return &Start(std::forward<Args>(args)...);
        } catch (const std::exception& e) {
            error = e.what();
            return nullptr;
        }
    }
    TJob& Keep(std::unique_ptr<TJob> job) { return *jobs_.emplace_back(std::move(job)); }
    void Drop(const TJob* job) {
        jobs_.remove_if([job](const auto& each) { return each.get() == job; });
    }
    template <class Pred>
    void DropIf(Pred pred) {
        jobs_.remove_if([&pred](const auto& each) { return pred(*each); });
    }
    template <class F>
    void ForEach(F f) {
        for (auto& each : jobs_) f(*each);
    }
    void Clear() { jobs_.clear(); }
    std::size_t Size() const { return jobs_.size(); }

private:
    std::list<std::unique_ptr<TJob>> jobs_;
};

}  // namespace vantor
