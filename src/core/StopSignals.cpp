#include "core/StopSignals.h"

#include <signal.h>

#include <cerrno>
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
        timespec ts{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
        sig = sigtimedwait(&set, nullptr, &ts);
        if (sig > 0) return sig;
        if (errno == EAGAIN) return 0;
        // EINTR: another signal came in between; wait again
    }
}

}  // namespace vantor
