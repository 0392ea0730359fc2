#pragma once
// One worker per TVantor. Commands run on it one at a time, first in, first out, so the client never runs
// two exchanges at once and the GUI thread never waits on the network. A command is a job that runs on the
// worker with the client and hands back a step; the step runs later on the GUI thread.
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>

#include "core/Executor.h"
#include "core/GuiHandOff.h"

class TVantor;

class TCommandRunner : public QObject {
    Q_OBJECT
public:
    using TGuiStep = std::function<void()>;
    // Runs on the worker; must not touch any widget. Its result runs on the GUI thread (may be empty).
    using TJob = std::function<TGuiStep(TVantor&)>;

    // Takes the client over; from now on only jobs touch it.
    explicit TCommandRunner(std::unique_ptr<TVantor> client, QObject* parent = nullptr);
    // Stops (see Stop) and joins the worker, which after a Stop ends within the abort's reaction time; an
    // owner that must not wait that long keeps the runner until Ended().
    ~TCommandRunner() override;

    // Appends a job. A step of a longer pass queues its next job from its own GUI step, so anything
    // queued in between runs first.
    void Queue(const QString& name, TJob job);

    struct TStopReport {
        QString running;           // the job that was in flight, aborted; empty when idle
        int dropped = 0;           // waiting jobs that will never run
        QStringList droppedNames;  // their names, first queued first
    };
    // Drops the waiting jobs and aborts the one in flight. After this no step of this runner runs; the
    // worker destroys the client once its current job has returned. Never waits.
    TStopReport Stop();

    // Stopped and its worker through: destroying the runner no longer waits.
    bool Ended() const { return worker_.Ended(); }

    QString Running() const { return running_; }
    int Waiting() const { return static_cast<int>(waiting_.size()); }

signals:
    // Whenever the job in flight or the number waiting changes; `running` is empty when idle.
    void busyChanged(const QString& running, int waiting);

private:
    void Started();
    void Finished(const TGuiStep& step);

    // Shared with the jobs: a job still returning from an aborted exchange may outlive the runner.
    const std::shared_ptr<vantor::TGuiHandOff> gui_;
    TVantor* const client_;  // owned by the worker, which destroys it last
    vantor::TSerialExecutor worker_;
    std::deque<QString> waiting_;  // GUI-side mirror of the queue, for the busy line
    QString running_;
    bool stopped_ = false;
};
