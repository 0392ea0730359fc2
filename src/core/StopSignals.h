#pragma once
// Ctrl+C and SIGTERM for a program that stops on them: blocked in every thread, taken by one that waits.

#include <atomic>
#include <functional>
#include <thread>

namespace vantor {

// SIGINT and SIGTERM blocked in the calling thread and every thread it starts afterwards, so that one thread
// can take them with WaitForSignal. Call it before starting threads.
void BlockStopSignals();
// The signal taken, or 0 when `timeoutMs` passed first (a negative time-out waits without limit).
int WaitForSignal(int timeoutMs);

// Takes SIGINT and SIGTERM on a thread of its own while it lives (BlockStopSignals first): the first calls
// `onStop` there, a second ends the program at once with `exitCode`.
class TStopWatcher {
public:
    TStopWatcher(std::function<void()> onStop, int exitCode);
    ~TStopWatcher();  // returns within a tenth of a second
    TStopWatcher(const TStopWatcher&) = delete;
    TStopWatcher& operator=(const TStopWatcher&) = delete;

private:
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace vantor
