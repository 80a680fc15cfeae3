// What ends a console program on Windows short of TerminateProcess, which nothing holds off, is a
// console control event: the console window closed, a log-off or a shutdown. The process ends when
// its control handlers have returned (a closing window waits about five seconds for them), and the
// handler registered last is called first: while the hold lasts, this one waits for its release.
#include "base/process_signals.h"

#include <windows.h>

namespace {

HANDLE released = nullptr;  // a manual-reset event, set while no hold lasts

BOOL WINAPI WaitForTheRelease(DWORD event) {
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    WaitForSingleObject(released, INFINITE);
  }
  return FALSE;  // the handlers registered before this one act on the event
}

}  // namespace

std::span<const ProcessSignal> ProcessSignals() noexcept { return {}; }

void HoldEndingSignals() noexcept {
  if (released == nullptr) released = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  if (released == nullptr) return;
  ResetEvent(released);
  SetConsoleCtrlHandler(WaitForTheRelease, TRUE);
}

void ReleaseEndingSignals() noexcept {
  if (released == nullptr) return;
  SetEvent(released);
  SetConsoleCtrlHandler(WaitForTheRelease, FALSE);
}
