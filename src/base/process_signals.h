// The process's signals: one table of those the program acts on, and the hold that keeps the
// ending ones off while something must not be cut short.
//
// The table names every catchable signal whose default action ends the process, the real-time
// ones included, less those that only a fault of the program itself raises (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT), and the job-control signals that stop and continue
// it. Each says what its default does and whether the console ignores it for the whole process
// rather than putting the terminal back and acting on it. A system without signals (Windows) has
// an empty table; there the hold waits out the console events that end a process.
//
// HoldEndingSignals keeps the ending signals from the calling thread from the call on, and
// ReleaseEndingSignals lets them through again, those that came meanwhile acted on at once; the
// thread's signal mask is then as it was before the hold. Holds do not nest.
#ifndef KELVO_BASE_PROCESS_SIGNALS_H_
#define KELVO_BASE_PROCESS_SIGNALS_H_

#include <span>

// What a signal's default action does to the process.
enum class SignalDefault {
  kEnds,
  kStops,
  kContinues,  // a stopped process
};

struct ProcessSignal {
  int number;
  SignalDefault by_default;
  // Ignored while the console is up: the interrupt key does not stop the program, and a write that
  // cannot go out (a closed pipe, a file-size limit) fails instead of ending it.
  bool console_ignores;
};

// Built at the first call, which is not async-signal-safe; later calls are.
std::span<const ProcessSignal> ProcessSignals() noexcept;

void HoldEndingSignals() noexcept;
void ReleaseEndingSignals() noexcept;

#endif  // KELVO_BASE_PROCESS_SIGNALS_H_
