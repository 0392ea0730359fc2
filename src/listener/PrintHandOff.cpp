#include "listener/PrintHandOff.h"

#include <utility>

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

TQueuedPrintSink::TQueuedPrintSink(QObject* context, TPrint print)
    : print_(std::move(print)), gui_(context) {}

void TQueuedPrintSink::Post(std::shared_ptr<TPrintJob> job) {
    // A job dropped unrun (the sink or the context gone) is cancelled as it goes.
    gui_.Post([this, job = std::move(job)] { job->Run(print_); });
}

}  // namespace vantor
