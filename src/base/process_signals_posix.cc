/*
 * Builds the signal table once, from a fixed list followed by the real-time range, and derives the
 * hold from it. HoldEndingSignals blocks the table's ending signals and saves the thread's earlier
 * mask, which ReleaseEndingSignals puts back, so both must run on the same thread, hold first.
 */
#include "base/process_signals.h"

#include <pthread.h>
#include <signal.h>

#include <array>
#include <cstddef>

namespace {

constexpr ProcessSignal kFixedSignals[] = {
    {SIGHUP, SignalDefault::kEnds, false},       {SIGINT, SignalDefault::kEnds, true},
    {SIGQUIT, SignalDefault::kEnds, false},      {SIGTERM, SignalDefault::kEnds, false},
    {SIGUSR1, SignalDefault::kEnds, false},      {SIGUSR2, SignalDefault::kEnds, false},
    {SIGALRM, SignalDefault::kEnds, false},      {SIGVTALRM, SignalDefault::kEnds, false},
    {SIGPROF, SignalDefault::kEnds, false},      {SIGPOLL, SignalDefault::kEnds, false},
    {SIGPIPE, SignalDefault::kEnds, true},       {SIGXCPU, SignalDefault::kEnds, false},
    {SIGXFSZ, SignalDefault::kEnds, true},       {SIGPWR, SignalDefault::kEnds, false},
    {SIGSTKFLT, SignalDefault::kEnds, false},    {SIGTSTP, SignalDefault::kStops, false},
    {SIGTTIN, SignalDefault::kStops, false},     {SIGTTOU, SignalDefault::kStops, false},
    {SIGCONT, SignalDefault::kContinues, false},
};

// The fixed signals and the real-time ones, whose numbers the C library tells only at run time.
struct SignalTable {
  // NSIG exceeds the highest signal number, so the real-time signals fit behind the fixed ones
  // whatever their range; only the first `size` entries are filled.
  std::array<ProcessSignal, std::size(kFixedSignals) + NSIG> signals;
  std::size_t size = 0;
};

SignalTable BuildTable() noexcept {
  SignalTable table;
  for (const ProcessSignal& fixed : kFixedSignals) table.signals[table.size++] = fixed;
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) {
    table.signals[table.size++] = {number, SignalDefault::kEnds, false};
  }
  return table;
}

// The signal mask of the thread from before HoldEndingSignals, which ReleaseEndingSignals puts
// back.
thread_local sigset_t mask_before_hold;

}  // namespace

std::span<const ProcessSignal> ProcessSignals() noexcept {
  // Initialised once even when threads race to the first call, and never changed afterwards, so
  // the returned span stays valid.
  static const SignalTable table = BuildTable();
  return {table.signals.data(), table.size};
}

void HoldEndingSignals() noexcept {
  sigset_t ending;
  sigemptyset(&ending);
  for (const ProcessSignal& signal : ProcessSignals()) {
    if (signal.by_default == SignalDefault::kEnds) sigaddset(&ending, signal.number);
  }
  // A second hold before the release would overwrite the saved mask with one that already blocks
  // these signals.
  pthread_sigmask(SIG_BLOCK, &ending, &mask_before_hold);
}

// Restoring the whole mask, rather than unblocking the set, keeps blocked what the thread had
// blocked before.
void ReleaseEndingSignals() noexcept { pthread_sigmask(SIG_SETMASK, &mask_before_hold, nullptr); }
