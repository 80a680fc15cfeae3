// ToneOutput on Windows: the console's bell.
//
// The console is standard output when that is a console, else the console the process is
// attached to (CONOUT$), if any; each tone other than a pause rings the bell once. Nothing ever
// goes to a standard output that is not a console.
#include <windows.h>

#include "console/tone_output.h"

namespace {

constexpr std::uint16_t kPauseDivisor = 18;
constexpr char kBell = '\a';  // BEL

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

}  // namespace

ToneOutput::~ToneOutput() {
  if (opened_) CloseHandle(LongToHandle(terminal_));
}

void ToneOutput::Sound(std::uint16_t divisor) {
  if (device_ == Device::kUnchosen) Choose();
  if (device_ != Device::kBell || divisor == 0 || divisor == kPauseDivisor) return;
  DWORD written = 0;
  WriteFile(LongToHandle(terminal_), &kBell, 1, &written, nullptr);
}

void ToneOutput::Choose() {
  device_ = Device::kNone;
  HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!IsConsole(console)) {
    console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return;
    opened_ = true;
  }
  terminal_ = HandleToLong(console);
  device_ = Device::kBell;
}
