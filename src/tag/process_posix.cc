/*
 * Handles stop signals through the thread signal mask: once blocked they stay pending until a wait
 * or a poll takes them, and a wake-up signal ends the wait without a stop. The rest reads or sets
 * the process's limits, streams, arguments and environment.
 */
#include "tag/process.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A function because SIGRTMIN need not be a compile-time constant.
int WakeSignal() { return SIGRTMIN; }

sigset_t WaitedSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal_number : kStopSignals) sigaddset(&signals, signal_number);
  sigaddset(&signals, WakeSignal());
  return signals;
}

}  // namespace

void BlockStopSignals() noexcept {
  const sigset_t signals = WaitedSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

int WaitForStopSignal() noexcept {
  const sigset_t signals = WaitedSignals();
  for (;;) {
    int signal_number = 0;
    if (sigwait(&signals, &signal_number) != 0) continue;
    return signal_number == WakeSignal() ? 0 : signal_number;
  }
}

// Leaves the wake-up signal out of the set. The zero timeout makes sigtimedwait return at once,
// with -1 when nothing is pending.
int TakePendingStopSignal() noexcept {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal_number : kStopSignals) sigaddset(&signals, signal_number);
  const timespec now = {0, 0};
  const int signal_number = sigtimedwait(&signals, nullptr, &now);
  return signal_number > 0 ? signal_number : 0;
}

SignalWaiter::SignalWaiter() noexcept : thread_(pthread_self()) {}

// If the thread is not waiting yet, the blocked signal stays pending and ends its next wait, so
// the wake-up is not lost.
void SignalWaiter::Wake() const noexcept { pthread_kill(thread_, WakeSignal()); }

void EndBySignal(int signal_number) noexcept {
  signal(signal_number, SIG_DFL);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, signal_number);
  // Still blocked here, so it stays pending until the unblocking below delivers it with the
  // default action restored.
  raise(signal_number);
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  // Not reached: the signal ends the process as soon as it is let through.
  std::_Exit(128 + signal_number);
}

std::string SignalName(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(signal_number);
  }
}

bool StandardErrorIsTerminal() noexcept { return isatty(STDERR_FILENO) == 1; }

std::size_t RaiseOpenFileLimit() noexcept {
  // What POSIX promises when the limit cannot be read.
  constexpr std::size_t kLeast = 20;
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return kLeast;
  // A process may raise its soft limit up to the hard one without privileges; if that is refused,
  // the old soft limit is returned.
  const rlimit raised = {limit.rlim_max, limit.rlim_max};
  if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  return limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<std::size_t>(limit.rlim_cur);
}

void IgnoreBrokenPipe() noexcept { signal(SIGPIPE, SIG_IGN); }

// POSIX streams do not translate line feeds, so there is nothing to set.
void WriteOutputAsBytes() noexcept {}

std::vector<std::string> CommandArguments(int argc, char** argv) { return {argv, argv + argc}; }

std::string ScratchPath() {
  const char* scratch = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return scratch != nullptr && *scratch != '\0' ? scratch : "/tmp";
}
