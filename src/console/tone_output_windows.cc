// ToneOutput on Windows: the console's bell.
//
// The console is standard output when the TerminalDevice finds it a terminal, else the console
// the process is attached to (CONOUT$), if any; each tone other than a pause rings the bell once.
// Nothing ever goes to a standard output that is not a console.
#include "console/tone_output.h"

#include <windows.h>

#include "base/bytes.h"

ToneOutput::~ToneOutput() {
  if (opened_) CloseHandle(LongToHandle(terminal_));
}

bool ToneOutput::Sound(std::uint16_t divisor) {
  if (device_ == Device::kUnchosen) Choose();
  if (device_ == Device::kTerminalBell && divisor != 0 && divisor != kPauseDivisor) Bell();
  return device_ != Device::kNone;
}

void ToneOutput::Choose() {
  device_ = Device::kTerminalBell;
  if (terminal_device_.OutputIsTerminal()) return;
  // A process with no console of its own (started by a service, or by Wine without a terminal)
  // has no bell to ring.
  if (GetConsoleWindow() == nullptr) {
    device_ = Device::kNone;
    return;
  }
  const HANDLE console =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) {
    device_ = Device::kNone;
    return;
  }
  terminal_ = HandleToLong(console);
  opened_ = true;
}

void ToneOutput::Bell() {
  if (!opened_) {
    terminal_device_.Write(kTextOf<kBell>);
    return;
  }
  DWORD written = 0;
  WriteFile(LongToHandle(terminal_), &kBell, 1, &written, nullptr);
}
