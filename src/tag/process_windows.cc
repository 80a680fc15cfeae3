// The process around kelvo-tag's run on Windows: Ctrl-C and Ctrl-Break (and the console window
// closed, a log-off or a shutdown) reach a console control handler, which only notes the event for
// WaitForStopSignal and keeps the process running; the run then stops taking items, finishes
// those in flight and prints its summary. For a closed window, a log-off or a shutdown the handler
// waits while that happens, since Windows ends the process once its handlers have returned
// (about five seconds after a closed window in any case).
#include "tag/process.h"

#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The event numbers given for the control events, those of the C library's signals.
constexpr int kCtrlC = SIGINT;
constexpr int kCtrlBreak = SIGBREAK;
constexpr int kClosed = SIGTERM;

// How Windows ends a program that Ctrl-C or Ctrl-Break stops.
constexpr UINT kEndedByCtrlC = 0xC000013A;

std::atomic<int> pending{0};
// Set when a control event is pending or the waiter is woken; reset by the wait.
HANDLE stop_event = nullptr;
// Set once the run is over, for a handler that holds the process open meanwhile.
HANDLE ended_event = nullptr;

BOOL WINAPI OnControlEvent(DWORD event) {
  int taken = kClosed;
  if (event == CTRL_C_EVENT) taken = kCtrlC;
  if (event == CTRL_BREAK_EVENT) taken = kCtrlBreak;
  int none = 0;
  pending.compare_exchange_strong(none, taken);
  SetEvent(stop_event);
  if (taken == kClosed) WaitForSingleObject(ended_event, INFINITE);
  return TRUE;
}

}  // namespace

void BlockStopSignals() noexcept {
  stop_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ended_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnControlEvent, TRUE);
}

int WaitForStopSignal() noexcept {
  if (stop_event == nullptr) return 0;
  WaitForSingleObject(stop_event, INFINITE);
  return pending.exchange(0);
}

int TakePendingStopSignal() noexcept { return pending.exchange(0); }

SignalWaiter::SignalWaiter() noexcept : thread_(GetCurrentThreadId()) {}

void SignalWaiter::Wake() const noexcept {
  if (stop_event != nullptr) SetEvent(stop_event);
}

void EndBySignal(int) noexcept {
  std::fflush(nullptr);
  if (ended_event != nullptr) SetEvent(ended_event);
  ExitProcess(kEndedByCtrlC);
}

std::string SignalName(int signal_number) {
  switch (signal_number) {
    case kCtrlC:
      return "Ctrl-C";
    case kCtrlBreak:
      return "Ctrl-Break";
    case kClosed:
      return "the console closing";
    default:
      return "event " + std::to_string(signal_number);
  }
}

// A console that takes the progress line's sequences: one that already processes
// virtual-terminal sequences (the console's mode is not changed here).
bool StandardErrorIsTerminal() noexcept {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) &&
         (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// Windows has no such limit: handles run out only with memory.
std::size_t RaiseOpenFileLimit() noexcept { return SIZE_MAX; }

// A write to a closed pipe fails on Windows in any case.
void IgnoreBrokenPipe() noexcept {}

void WriteOutputAsBytes() noexcept {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

std::vector<std::string> CommandArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string argument(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, argument.data(), length, nullptr, nullptr);
    argument.resize(argument.size() - 1);
    arguments.push_back(std::move(argument));
  }
  LocalFree(wide);
  return arguments;
}

std::string ScratchPath() {
  wchar_t path[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, path);
  if (length == 0 || length > MAX_PATH) return ".";
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string scratch(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(length), scratch.data(), size, nullptr,
                      nullptr);
  return scratch;
}
