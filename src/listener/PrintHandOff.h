#pragma once
// Handing a callback's log line from a listener thread to the GUI thread.
//
// The listener wraps each line in a TPrintJob and gives it to a TPrintSink from one of its own threads. The
// sink must not block: it queues the job to the GUI thread, where job->Run(print) adds the line to the log.
// No thread waits for that print: its outcome (printed, or dropped without being run) is reported back to
// the listener once, and the listener detaches itself from every print it still holds when it stops.
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "core/GuiHandOff.h"

namespace vantor {

class THandOff;

class TPrintJob {
public:
    explicit TPrintJob(std::shared_ptr<THandOff> state);
    ~TPrintJob();  // a job dropped without running is cancelled: its line will not be printed
    TPrintJob(const TPrintJob&) = delete;
    TPrintJob& operator=(const TPrintJob&) = delete;

    const std::string& Line() const;

    // On the GUI thread: calls print(Line()) unless the hand-off was cancelled meanwhile (the listener gave
    // up on a recognition event); returns whether it printed. A job prints at most once.
    bool Run(const std::function<void(const std::string& line)>& print);

private:
    std::shared_ptr<THandOff> state_;
};

class TPrintSink {
public:
    virtual ~TPrintSink() = default;
    // Called on a listener thread; queues the job to the GUI thread and returns at once.
    virtual void Post(std::shared_ptr<TPrintJob> job) = 0;
};

// The sink for a Qt window: runs the jobs, in the order they came, on `context`'s thread through the GUI
// hand-off and prints through `print` there. Jobs still waiting when the sink or `context` goes are
// dropped, which cancels them.
class TQueuedPrintSink : public TPrintSink {
public:
    using TPrint = std::function<void(const std::string& line)>;
    TQueuedPrintSink(QObject* context, TPrint print);
    TQueuedPrintSink(const TQueuedPrintSink&) = delete;
    TQueuedPrintSink& operator=(const TQueuedPrintSink&) = delete;
    void Post(std::shared_ptr<TPrintJob> job) override;

private:
    const TPrint print_;
    TGuiHandOff gui_;
};

// The sink for a program without a GUI thread: runs each job at once on the listener's thread.
class TDirectPrintSink : public TPrintSink {
public:
    using TPrint = std::function<void(const std::string& line)>;
    explicit TDirectPrintSink(TPrint print) : print_(std::move(print)) {}
    void Post(std::shared_ptr<TPrintJob> job) override { job->Run(print_); }

private:
    const TPrint print_;
};

}  // namespace vantor
