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
#include <utility>
#include <vector>

#include "base/colour.h"
#include "base/failure.h"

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
// a control event's put-back from another, and neither the console nor the cell console below
// takes two writers at once.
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

// The renderer's sequences carried out on a console that does not act on them: cursor position
// (CUP), erase display (ED 2), colours (SGR 0, 30-37, 90-97, 40, 5), the scrolling region
// (DECSTBM) and the line feed that scrolls it, the carriage return, cursor save and restore
// (DECSC, DECRC), the cursor's visibility (DECTCEM), autowrap (DECAWM), the bell and CAN. Rows and
// columns count from the top left cell of the window as it was at the take-over.
class CellConsole {
 public:
  void Start(HANDLE output, const CONSOLE_SCREEN_BUFFER_INFO& info) {
    output_ = output;
    origin_ = {info.srWindow.Left, info.srWindow.Top};
    rows_ = info.srWindow.Bottom - info.srWindow.Top + 1;
    columns_ = info.srWindow.Right - info.srWindow.Left + 1;
    row_ = info.dwCursorPosition.Y - origin_.Y + 1;
    column_ = info.dwCursorPosition.X - origin_.X + 1;
    top_ = 1;
    bottom_ = rows_;
    attribute_ = kLightGrey;
    GetConsoleCursorInfo(output_, &cursor_before_);
    started_ = true;
  }
  bool Started() const { return started_; }
  void Stop() {
    started_ = false;
    SetConsoleCursorInfo(output_, &cursor_before_);
  }

  void Write(std::string_view bytes) {
    for (const char byte : bytes) Take(static_cast<unsigned char>(byte));
    FlushText();
    SetConsoleCursorPosition(output_, At(row_, std::min(column_, columns_)));
  }

 private:
  static constexpr unsigned char kEscape = 0x1b;
  static constexpr unsigned char kCancel = 0x18;  // CAN

  enum class State { kText, kEscape, kCsi };

  COORD At(int row, int column) const {
    return {static_cast<SHORT>(origin_.X + column - 1), static_cast<SHORT>(origin_.Y + row - 1)};
  }

  void Take(unsigned char byte) {
    switch (state_) {
      case State::kText:
        if (byte == kEscape) {
          FlushText();
          state_ = State::kEscape;
        } else if (byte == '\n') {
          FlushText();
          LineFeed();
        } else if (byte == '\r') {
          FlushText();
          column_ = 1;
        } else if (byte == '\a') {
          FlushText();
          DWORD written = 0;
          WriteConsoleW(output_, L"\a", 1, &written, nullptr);
        } else if (byte != kCancel) {
          text_ += static_cast<char>(byte);
        }
        break;
      case State::kEscape:
        state_ = State::kText;
        if (byte == '[') {
          state_ = State::kCsi;
          parameters_.clear();
        } else if (byte == '7') {
          saved_ = {row_, column_};
        } else if (byte == '8') {
          row_ = saved_.first;
          column_ = saved_.second;
        }
        break;
      case State::kCsi:
        if (byte == kCancel) {
          state_ = State::kText;
        } else if (byte >= 0x40 && byte <= 0x7e) {
          state_ = State::kText;
          Sequence(static_cast<char>(byte));
        } else {
          parameters_ += static_cast<char>(byte);
        }
        break;
    }
  }

  // The numbers of the parameters, 0 where one is empty.
  std::vector<int> Numbers() const {
    std::vector<int> numbers(1, 0);
    for (const char c : parameters_) {
      if (c == ';') {
        numbers.push_back(0);
      } else if (c >= '0' && c <= '9') {
        numbers.back() = numbers.back() * 10 + (c - '0');
      }
    }
    return numbers;
  }

  void Sequence(char final) {
    const bool private_mode = !parameters_.empty() && parameters_[0] == '?';
    const std::vector<int> numbers = Numbers();
    switch (final) {
      case 'H':
        row_ = std::clamp(numbers[0] == 0 ? 1 : numbers[0], 1, rows_);
        column_ = std::clamp(numbers.size() > 1 && numbers[1] > 0 ? numbers[1] : 1, 1, columns_);
        break;
      case 'J':
        Fill(At(1, 1), static_cast<DWORD>(rows_ * columns_));
        break;
      case 'K':
        Fill(At(row_, column_), static_cast<DWORD>(columns_ - column_ + 1));
        break;
      case 'm':
        for (const int number : numbers) Render(number);
        break;
      case 'r':
        top_ = numbers[0] > 0 ? numbers[0] : 1;
        bottom_ = numbers.size() > 1 && numbers[1] > 0 ? std::min(numbers[1], rows_) : rows_;
        row_ = 1;
        column_ = 1;
        break;
      case 'h':
      case 'l':
        if (private_mode && numbers[0] == 25) {
          CONSOLE_CURSOR_INFO cursor = cursor_before_;
          cursor.bVisible = final == 'h';
          SetConsoleCursorInfo(output_, &cursor);
        } else if (private_mode && numbers[0] == 7) {
          autowrap_ = final == 'h';
        }
        break;
      default:
        break;
    }
  }

  // The console's colours are the PC palette's (blue 1, green 2, red 4).
  void Render(int number) {
    if (number == 0) {
      attribute_ = kLightGrey;
    } else if (number >= 30 && number <= 37) {
      attribute_ = static_cast<WORD>((attribute_ & 0xF0) | kRedAndBlueSwapped[number - 30]);
    } else if (number >= 90 && number <= 97) {
      attribute_ = static_cast<WORD>((attribute_ & 0xF0) | kRedAndBlueSwapped[number - 90] |
                                     FOREGROUND_INTENSITY);
    } else if (number == 40) {
      attribute_ = static_cast<WORD>(attribute_ & 0x0F);
    }
    // Blinking (5) has no console attribute.
  }

  void Fill(COORD from, DWORD cells) {
    DWORD done = 0;
    FillConsoleOutputCharacterW(output_, L' ', cells, from, &done);
    FillConsoleOutputAttribute(output_, attribute_, cells, from, &done);
  }

  void LineFeed() {
    if (row_ != bottom_) {
      row_ = std::min(row_ + 1, rows_);
      return;
    }
    // The rows below the top of the region move up one, within the region.
    const SMALL_RECT region = {origin_.X, static_cast<SHORT>(origin_.Y + top_ - 1),
                               static_cast<SHORT>(origin_.X + columns_ - 1),
                               static_cast<SHORT>(origin_.Y + bottom_ - 1)};
    SMALL_RECT moved = region;
    moved.Top = static_cast<SHORT>(moved.Top + 1);
    const CHAR_INFO blank = {{L' '}, attribute_};
    ScrollConsoleScreenBufferW(output_, &moved, &region, At(top_, 1), &blank);
  }

  // Writes the text gathered at the cursor, in the current colour.
  void FlushText() {
    if (text_.empty()) return;
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text_.data(), static_cast<int>(text_.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text_.data(), static_cast<int>(text_.size()), wide.data(),
                        length);
    text_.clear();
    std::size_t start = 0;
    while (start < wide.size()) {
      if (column_ > columns_) {
        if (!autowrap_) {
          // The last column takes every further glyph, as on a terminal without autowrap.
          column_ = columns_;
        } else {
          column_ = 1;
          LineFeed();
        }
      }
      const std::size_t room = static_cast<std::size_t>(columns_ - column_ + 1);
      const std::size_t part = std::min(room, wide.size() - start);
      DWORD done = 0;
      WriteConsoleOutputCharacterW(output_, wide.data() + start, static_cast<DWORD>(part),
                                   At(row_, column_), &done);
      FillConsoleOutputAttribute(output_, attribute_, static_cast<DWORD>(part), At(row_, column_),
                                 &done);
      column_ += static_cast<int>(part);
      start += part;
    }
  }

  HANDLE output_ = INVALID_HANDLE_VALUE;
  bool started_ = false;
  COORD origin_{};
  int rows_ = 0;
  int columns_ = 0;
  int row_ = 1;
  int column_ = 1;
  int top_ = 1;
  int bottom_ = 1;
  bool autowrap_ = true;
  WORD attribute_ = kLightGrey;
  std::pair<int, int> saved_{1, 1};
  CONSOLE_CURSOR_INFO cursor_before_{};
  State state_ = State::kText;
  std::string parameters_;
  std::string text_;
};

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
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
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

// The console's control events come on a thread of their own; no thread has to be kept from them.
void SetPutBackSilencer(Silencer silencer) noexcept { g_silencer = silencer; }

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
