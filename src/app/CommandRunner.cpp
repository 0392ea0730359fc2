#include "app/CommandRunner.h"

#include <exception>

#include "client/Vantor.h"

TCommandRunner::TCommandRunner(std::unique_ptr<TVantor> client, QObject* parent)
    : QObject(parent),
      gui_(std::make_shared<vantor::TGuiHandOff>(this)),
      client_(client.get()),
      // The client goes on the worker, after the job in flight has returned from its aborted exchange.
      worker_([owned = std::shared_ptr<TVantor>(std::move(client))]() mutable { owned.reset(); }) {
    worker_.OnStop([client = client_] {
        // Makes the exchange in flight fail at once.
        client->IdHTTP->Abort();
        client->IdFTP->Abort();
    });
}

TCommandRunner::~TCommandRunner() {
    Stop();  // the worker is joined as it goes
}

void TCommandRunner::Queue(const QString& name, TJob job) {
    if (stopped_) return;
    worker_.Post([gui = gui_, client = client_, this, name, job = std::move(job)] {
        // `this` is used on the GUI thread only, where the steps never run once the runner has stopped.
        gui->Post([this] { Started(); });
        TGuiStep step;
        // The client's operations never throw; a job that does anyway must not take the worker down.
        try {
            step = job(*client);
        } catch (const std::exception& e) {
            qWarning("command %s failed: %s", qUtf8Printable(name), e.what());
        } catch (...) {
            qWarning("command %s failed", qUtf8Printable(name));
        }
        // Once stopped, the step was built for a window that has moved on; it dies here, on the worker.
        gui->Post([this, step = std::move(step)] { Finished(step); });
    });
    waiting_.push_back(name);
    emit busyChanged(running_, Waiting());
}

TCommandRunner::TStopReport TCommandRunner::Stop() {
    TStopReport report;
    if (stopped_) return report;
    stopped_ = true;
    gui_->Abandon();
    worker_.Abandon();
    report.running = running_;
    report.dropped = Waiting();
    for (const QString& name : waiting_) report.droppedNames << name;
    waiting_.clear();
    running_.clear();
    emit busyChanged(QString(), 0);
    return report;
}

void TCommandRunner::Started() {
    if (stopped_ || waiting_.empty()) return;
    running_ = waiting_.front();
    waiting_.pop_front();
    emit busyChanged(running_, Waiting());
}

void TCommandRunner::Finished(const TGuiStep& step) {
    if (stopped_) return;
    running_.clear();
    if (step) step();
    // The step may have stopped the runner or queued the next part of a pass.
    if (!stopped_) emit busyChanged(running_, Waiting());
}
