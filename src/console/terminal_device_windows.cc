// The terminal device on Windows: the console's modes and output code page, and a console control
// handler in place of the signals.
//
// Standard output counts as a terminal when it is a console. Bytes for anything else go to the
// handle itself with WriteFile, so no C runtime translation of line ends comes between; a console
// is given its text as UTF-16 (WriteConsoleW), which no code page and no count of bytes written
// can garble. For the take-over the output mode gains virtual-terminal processing, the output code
// page becomes UTF-8 and the input mode loses its echo; PutTerminalBack restores all three. A
// console that does not act on the sequences (one older than Windows 10, or Wine's) is found by a
// probe at the take-over; the few sequences that the renderer sends are then carried out on it
// through the console's own calls. The interrupt keys (Ctrl-C, Ctrl-Break) are ignored for the
// whole process, and a close, log-off or shutdown event puts the console back before the process
// ends.
#include "console/terminal_device.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/failure.h"
#include "base/utf16.h"
#include "console/cell_console.h"

namespace {

// The device, and the state that PutTerminalBack reaches from the control handler's thread.
bool g_device_exists = false;
bool g_taken = false;
std::atomic<bool> g_output_armed{false};
DWORD g_output_mode = 0;
UINT g_output_code_page = 0;
bool g_input_mode_saved = false;
DWORD g_input_mode = 0;
char g_put_back[TerminalDevice::kLongestPutBack];
std::size_t g_put_back_size = 0;
// Set while a key wait holds the console input in single-key mode.
std::atomic<bool> g_key_armed{false};
DWORD g_key_mode = 0;
bool g_handler_installed = false;
std::atomic<Silencer> g_silencer{nullptr};

// Held around every use of the console's output: the tone's bell comes from a thread of its own,
// a control event's put-back from another, and neither the console nor the cell console takes two
// writers at once.
class ConsoleLock {
 public:
  ConsoleLock() noexcept { EnterCriticalSection(&Section()); }
  ~ConsoleLock() { LeaveCriticalSection(&Section()); }
  ConsoleLock(const ConsoleLock&) = delete;
  ConsoleLock& operator=(const ConsoleLock&) = delete;

 private:
  // Made once, in place: a critical section is never copied.
  static CRITICAL_SECTION& Section() noexcept {
    static CRITICAL_SECTION section;
    static const bool made = (InitializeCriticalSection(&section), true);
    static_cast<void>(made);
    return section;
  }
};

HANDLE Output() { return GetStdHandle(STD_OUTPUT_HANDLE); }
HANDLE Input() { return GetStdHandle(STD_INPUT_HANDLE); }

bool IsConsole(HANDLE handle, DWORD& mode) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

void WriteAllTo(HANDLE output, const char* bytes, std::size_t size) {
  while (size > 0) {
    DWORD written = 0;
    const DWORD part = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
    if (!WriteFile(output, bytes, part, &written, nullptr) || written == 0) return;
    bytes += written;
    size -= written;
  }
}

CellConsole g_cells;

// Whether the console acts on virtual-terminal sequences: a sequence that does nothing on one
// that does must leave the cursor where it was. Wine's console, for one, prints it as text.
bool ActsOnSequences(HANDLE output) {
  CONSOLE_SCREEN_BUFFER_INFO before;
  CONSOLE_SCREEN_BUFFER_INFO after;
  constexpr char kNothing[] = "\x1b[0m";  // SGR 0
  DWORD written = 0;
  if (!GetConsoleScreenBufferInfo(output, &before) ||
      !WriteFile(output, kNothing, sizeof kNothing - 1, &written, nullptr) ||
      !GetConsoleScreenBufferInfo(output, &after)) {
    return false;
  }
  if (after.dwCursorPosition.X == before.dwCursorPosition.X &&
      after.dwCursorPosition.Y == before.dwCursorPosition.Y) {
    return true;
  }
  // The probe's cells become blank again.
  DWORD done = 0;
  FillConsoleOutputCharacterW(output, L' ', sizeof kNothing - 1, before.dwCursorPosition, &done);
  SetConsoleCursorPosition(output, before.dwCursorPosition);
  return false;
}

// Text for a console, as UTF-16 whatever its code page.
void WriteText(HANDLE output, std::string_view utf8) {
  const std::wstring wide = Wide(utf8, BadUtf8::kReplaced);
  DWORD written = 0;
  WriteConsoleW(output, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

BOOL WINAPI OnControlEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return TRUE;  // the interrupt keys do not stop the program
    default:
      // Closing the console, logging off or shutting down ends the process once the handlers
      // have returned: the console is put back first, and nothing is written after that.
      PutTerminalBack();
      ExitProcess(STATUS_CONTROL_C_EXIT);
  }
}

// A key that is pressed on its own, not only held with another: a character or a key that moves
// the cursor or acts, not Shift, Ctrl, Alt or a lock key.
bool IsKeyPress(const INPUT_RECORD& record) {
  if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) return false;
  switch (record.Event.KeyEvent.wVirtualKeyCode) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return false;
    default:
      return true;
  }
}

}  // namespace

void PutTerminalBack() noexcept {
  const DWORD saved_error = GetLastError();
  if (const Silencer silencer = g_silencer.load()) silencer();
  if (g_key_armed.exchange(false)) SetConsoleMode(Input(), g_key_mode);
  if (g_output_armed.exchange(false)) {
    const ConsoleLock lock;
    if (g_cells.Started()) {
      g_cells.Write({g_put_back, g_put_back_size});
      g_cells.Stop();
    } else {
      WriteText(Output(), {g_put_back, g_put_back_size});
    }
    SetConsoleMode(Output(), g_output_mode);
    SetConsoleOutputCP(g_output_code_page);
    if (g_input_mode_saved) SetConsoleMode(Input(), g_input_mode);
  }
  SetLastError(saved_error);
}

TerminalDevice::TerminalDevice() {
  if (g_device_exists) throw Failure(FailureNumber::kIllegalFunctionCall);
  g_device_exists = true;
  if (!g_handler_installed) g_handler_installed = SetConsoleCtrlHandler(OnControlEvent, TRUE);
}

TerminalDevice::~TerminalDevice() {
  Release();
  g_device_exists = false;
}

bool TerminalDevice::InputIsTerminal() const {
  static const bool terminal = [] {
    DWORD mode = 0;
    return IsConsole(Input(), mode);
  }();
  return terminal;
}

bool TerminalDevice::OutputIsTerminal() const {
  static const bool terminal = [] {
    DWORD mode = 0;
    return IsConsole(Output(), mode);
  }();
  return terminal;
}

// The console's own line feed is not counted on to return the cursor.
bool TerminalDevice::LineFeedReturns() const { return false; }

TerminalSize TerminalDevice::WindowSize() const {
  static const TerminalSize size = [] {
    TerminalSize told = kSizeUntold;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(Output(), &info)) {
      const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
      const int columns = info.srWindow.Right - info.srWindow.Left + 1;
      if (rows > 0) told.rows = rows;
      if (columns > 0) told.columns = columns;
    }
    return told;
  }();
  return size;
}

void TerminalDevice::Write(std::string_view bytes) {
  const ConsoleLock lock;
  if (g_cells.Started()) {
    g_cells.Write(bytes);
  } else if (OutputIsTerminal()) {
    WriteText(Output(), bytes);
  } else {
    WriteAllTo(Output(), bytes.data(), bytes.size());
  }
}

void TerminalDevice::TakeOver(std::string_view put_back) {
  if (put_back.size() > kLongestPutBack) throw Failure(FailureNumber::kIllegalFunctionCall);
  if (g_taken || !OutputIsTerminal()) return;
  std::copy(put_back.begin(), put_back.end(), g_put_back);
  g_put_back_size = put_back.size();
  const HANDLE output = Output();
  GetConsoleMode(output, &g_output_mode);
  g_output_code_page = GetConsoleOutputCP();
  g_input_mode_saved = IsConsole(Input(), g_input_mode);
  const ConsoleLock lock;
  g_output_armed = true;
  g_taken = true;
  const DWORD mode = g_output_mode | ENABLE_PROCESSED_OUTPUT;
  SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  SetConsoleOutputCP(CP_UTF8);
  if (g_input_mode_saved) SetConsoleMode(Input(), g_input_mode & ~DWORD{ENABLE_ECHO_INPUT});
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!ActsOnSequences(output) && GetConsoleScreenBufferInfo(output, &info)) {
    SetConsoleMode(output, mode);
    g_cells.Start(output, info);
  }
}

void TerminalDevice::Release() {
  PutTerminalBack();
  g_taken = false;
}

// A Windows console is never given to another program while this one runs.
bool TerminalDevice::TakeRedrawRequest() { return false; }

void SetPutBackSilencer(Silencer silencer) noexcept { g_silencer = silencer; }

// The console's control events come on a thread of their own; no thread has to be kept from them.
void KeepSignalsFromThisThread() noexcept {}

// Nothing interrupts the wait on a console.
void TerminalDevice::WaitForKey(const std::function<void()>&) {
  if (!InputIsTerminal()) return;
  std::this_thread::sleep_for(kKeyPause);
  const HANDLE input = Input();
  FlushConsoleInputBuffer(input);
  DWORD before = 0;
  if (!GetConsoleMode(input, &before)) return;
  g_key_mode = before;
  g_key_armed = true;
  // One key event at a time, nothing echoed, Ctrl-C read as a key.
  SetConsoleMode(input,
                 before & ~DWORD{ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT});
  INPUT_RECORD record;
  DWORD read = 0;
  while (ReadConsoleInputW(input, &record, 1, &read) && read == 1 && !IsKeyPress(record)) {
  }
  if (g_key_armed.exchange(false)) SetConsoleMode(input, before);
  FlushConsoleInputBuffer(input);
}
