#pragma once
// Ctrl+C and SIGTERM for a program that stops on them: blocked in every thread, taken by one that waits.

namespace vantor {

// SIGINT and SIGTERM blocked in the calling thread and every thread it starts afterwards, so that one thread
// can take them with WaitForSignal. Call it before starting threads.
void BlockStopSignals();
// The signal taken, or 0 when `timeoutMs` passed first (a negative time-out waits without limit).
int WaitForSignal(int timeoutMs);

}  // namespace vantor
