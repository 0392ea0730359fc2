#include "listener/PrintHandOff.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <utility>
#include <vector>

#include "listener/HandOff.h"

namespace vantor {

bool THandOff::Begin() {
    std::lock_guard lk(mu_);
    if (state_ != State::Pending) return false;
    state_ = State::Printing;
    return true;
}

// `settled` runs under the lock, so Detach can promise it is over; what it captured is let go after the
// lock, since that may be the last hold on a session.
void THandOff::SettleLocked(State state, TSettled& taken) {
    state_ = state;
    taken = std::exchange(settled_, nullptr);
    if (taken) taken(state);
}

void THandOff::Finish(bool printed) {
    TSettled taken;
    std::lock_guard lk(mu_);
    SettleLocked(printed ? State::Printed : State::Cancelled, taken);
}

void THandOff::Cancel() {
    TSettled taken;
    std::lock_guard lk(mu_);
    if (state_ == State::Pending) SettleLocked(State::Cancelled, taken);
}

void THandOff::Detach() {
    TSettled taken;
    std::lock_guard lk(mu_);
    taken = std::exchange(settled_, nullptr);
}

TPrintJob::TPrintJob(std::shared_ptr<THandOff> state) : state_(std::move(state)) {}

TPrintJob::~TPrintJob() {
    state_->Cancel();
}

const std::string& TPrintJob::Line() const {
    return state_->Line();
}

bool TPrintJob::Run(const std::function<void(const std::string&)>& print) {
    if (!state_->Begin()) return false;
    struct Guard {
        THandOff& h;
        bool printed = false;
        ~Guard() { h.Finish(printed); }
    } guard{*state_};
    print(state_->Line());
    guard.printed = true;
    return true;
}

struct TQueuedPrintSink::TQueue {
    explicit TQueue(TPrint p) : print(std::move(p)) {}
    const TPrint print;
    std::mutex mu;
    std::vector<std::shared_ptr<TPrintJob>> jobs;
    bool callQueued = false;

    std::vector<std::shared_ptr<TPrintJob>> Take() {
        std::lock_guard lk(mu);
        callQueued = false;
        return std::exchange(jobs, {});
    }
};

namespace {

const QEvent::Type kDrainEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// One posted event takes every job gathered until it is delivered, so a burst of callbacks wakes the GUI
// thread once. Qt owns the event from the post on and deletes it on the receiving side.
class TDrainEvent : public QEvent {
public:
    explicit TDrainEvent(std::shared_ptr<TQueuedPrintSink::TQueue> queue)
        : QEvent(kDrainEvent), queue_(std::move(queue)) {}
    ~TDrainEvent() override {
        if (!ran_) queue_->Take();  // the receiver went away: the jobs are dropped, which cancels them
    }
    void Run() {
        ran_ = true;
        for (const auto& job : queue_->Take()) job->Run(queue_->print);
    }

private:
    const std::shared_ptr<TQueuedPrintSink::TQueue> queue_;
    bool ran_ = false;
};

// Receives the events on the context's thread; as the context's child it goes, with any events still
// pending, when the context goes.
class TDrainReceiver : public QObject {
public:
    explicit TDrainReceiver(QObject* context) : QObject(context) {}
    bool event(QEvent* e) override {
        if (e->type() != kDrainEvent) return QObject::event(e);
        static_cast<TDrainEvent*>(e)->Run();
        return true;
    }
};

}  // namespace

TQueuedPrintSink::TQueuedPrintSink(QObject* context, TPrint print)
    : receiver_(new TDrainReceiver(context)),
      receiverRaw_(receiver_.data()),
      queue_(std::make_shared<TQueue>(std::move(print))) {}

TQueuedPrintSink::~TQueuedPrintSink() {
    delete receiver_.data();
}

void TQueuedPrintSink::Post(std::shared_ptr<TPrintJob> job) {
    {
        std::lock_guard lk(queue_->mu);
        queue_->jobs.push_back(std::move(job));
        if (std::exchange(queue_->callQueued, true)) return;  // the event on its way takes this job too
    }
    QCoreApplication::postEvent(receiverRaw_, new TDrainEvent(queue_));
}

}  // namespace vantor
