/*
 * Turns SIGINT and SIGTERM into events that a waiting thread reads. Blocking must come first,
 * since new threads inherit the mask and an unblocked thread could still take the signal by its
 * default action. TStopWatcher then polls WaitForSignal on its own thread until its destructor
 * sets the flag.
 */
#include "core/StopSignals.h"

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace vantor {

namespace {
sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
}  // namespace

void BlockStopSignals() {
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitForSignal(int timeoutMs) {
    const sigset_t set = StopSignals();
    for (;;) {
        int sig = 0;
        if (timeoutMs < 0) {
            if (sigwait(&set, &sig) == 0) return sig;
            continue;
        }
        // 2500 ms becomes 2 s and 500000000 ns, keeping the nanosecond field below one second.
        timespec ts{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
        sig = sigtimedwait(&set, nullptr, &ts);
        if (sig > 0) return sig;
        if (errno == EAGAIN) return 0;
        // EINTR: another signal came in between; wait again
    }
}

TStopWatcher::TStopWatcher(std::function<void()> onStop, int exitCode)
    : thread_([this, onStop = std::move(onStop), exitCode] {
          int taken = 0;
          // Short waits let the loop see finished_ soon after the destructor sets it.
          while (!finished_) {
              if (WaitForSignal(100) == 0) continue;
              if (++taken > 1) std::_Exit(exitCode);  // asked twice: leave at once
              onStop();
          }
      }) {}

TStopWatcher::~TStopWatcher() {
    finished_ = true;
    thread_.join();
}

}  // namespace vantor
