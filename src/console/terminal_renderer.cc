#include "console/terminal_renderer.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <numeric>
#include <optional>
#include <thread>
#include <type_traits>

#include "console/cp437.h"

namespace {

constexpr std::string_view kCsi = "\x1b[";             // CSI, control sequence introducer
constexpr std::string_view kHideCursor = "\x1b[?25l";  // DECTCEM reset
constexpr std::string_view kAutowrapOff = "\x1b[?7l";  // DECAWM reset
constexpr std::string_view kEraseDisplay = "\x1b[2J";  // ED 2, the whole display
constexpr char kCursorPositionFinal = 'H';             // CUP: CSI row ; column H
constexpr char kScrollingRegionFinal = 'r';            // DECSTBM: CSI top ; bottom r
constexpr char kGraphicRenditionFinal = 'm';           // SGR: CSI 0 ; colour ; 40 m
constexpr std::string_view kBlackBackground = ";40";   // SGR 40
constexpr std::string_view kBlink = ";5";              // SGR 5
constexpr int kForegroundBase = 30;                    // SGR 30-37
constexpr int kBrightForegroundBase = 90;              // SGR 90-97
constexpr char kBell = '\a';                           // BEL
constexpr char kLineFeed = '\n';                       // LF

// What puts a terminal back, whatever it was doing. The cursor stays where it is while the
// scrolling region, whose reset homes the cursor, is reset.
constexpr std::string_view kRestoreSequence =
    "\x18"        // CAN: ends a sequence that was cut short
    "\0337"       // DECSC (ESC 7): save the cursor
    "\x1b[r"      // DECSTBM: the whole screen scrolls
    "\0338"       // DECRC (ESC 8): back to the saved cursor
    "\x1b[?7h"    // DECAWM set
    "\x1b[0m"     // SGR 0
    "\x1b[?25h";  // DECTCEM set

// The PC palette's colours 0 to 7 (black, blue, green, cyan, red, magenta, brown, light grey) as
// the terminal's colour numbers (black, red, green, yellow, blue, magenta, cyan, white).
constexpr int kTerminalColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr auto kKeyPause = std::chrono::milliseconds(250);
// Buffered output goes out once this much has gathered.
constexpr std::size_t kFlushThreshold = 16384;

// The terminal state that the restore routine puts back, kept where a signal handler can reach
// it. There is one console per process.
volatile std::sig_atomic_t g_output_fd = -1;  // -1: nothing to put back
volatile std::sig_atomic_t g_output_settings_saved = 0;
termios g_output_settings;
volatile std::sig_atomic_t g_key_fd = -1;  // -1: no key wait under way
termios g_key_settings;
bool g_handlers_installed = false;
struct sigaction g_previous_term;
struct sigaction g_previous_hup;

void WriteSafely(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

extern "C" void OnEndingSignal(int signal_number) {
  PutTerminalBack();
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);
}

void InstallSignalHandlers() {
  if (g_handlers_installed) return;
  struct sigaction action {};
  action.sa_handler = OnEndingSignal;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGHUP);
  sigaction(SIGTERM, &action, &g_previous_term);
  sigaction(SIGHUP, &action, &g_previous_hup);
  // A signal that was ignored (a hang-up under nohup) stays ignored.
  if (g_previous_term.sa_handler == SIG_IGN) sigaction(SIGTERM, &g_previous_term, nullptr);
  if (g_previous_hup.sa_handler == SIG_IGN) sigaction(SIGHUP, &g_previous_hup, nullptr);
  g_handlers_installed = true;
}

void RemoveSignalHandlers() {
  if (!g_handlers_installed) return;
  sigaction(SIGTERM, &g_previous_term, nullptr);
  sigaction(SIGHUP, &g_previous_hup, nullptr);
  g_handlers_installed = false;
}

bool IsBlank(unsigned char glyph) { return glyph == ' ' || glyph == 0; }

// A cell's two bytes as one number, so that a comparison of cells is one comparison of numbers.
std::uint16_t Bits(Cell cell) { return std::bit_cast<std::uint16_t>(cell); }

// Whether a terminal cell that holds `shown` already looks like `want`: on the black background
// every blank looks alike, whatever its colour.
bool Shows(Cell shown, Cell want) {
  return Bits(shown) == Bits(want) || (IsBlank(want.glyph) && IsBlank(shown.glyph));
}

void AppendNumber(int number, std::string& out) {
  std::array<char, 11> digits;
  out.append(digits.data(),
             std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr);
}

}  // namespace

void PutTerminalBack() noexcept {
  const int key_fd = g_key_fd;
  if (key_fd >= 0) tcsetattr(key_fd, TCSANOW, &g_key_settings);
  const int fd = g_output_fd;
  if (fd < 0) return;
  WriteSafely(fd, kRestoreSequence.data(), kRestoreSequence.size());
  if (g_output_settings_saved) tcsetattr(fd, TCSANOW, &g_output_settings);
}

bool IsTerminal(int fd) {
  // Standard input and output are looked at once for the whole process: the console and the tone
  // output both go by the same answer.
  static std::optional<bool> standard[2];
  if (fd != STDIN_FILENO && fd != STDOUT_FILENO) return isatty(fd) == 1;
  std::optional<bool>& known = standard[fd];
  if (!known) known = isatty(fd) == 1;
  return *known;
}

TerminalSize QueryTerminalSize(int fd) {
  winsize window{};
  TerminalSize size{24, 80};
  if (ioctl(fd, TIOCGWINSZ, &window) == 0) {
    if (window.ws_row > 0) size.rows = window.ws_row;
    if (window.ws_col > 0) size.columns = window.ws_col;
  }
  return size;
}

void WriteAll(int fd, std::string_view bytes) { WriteSafely(fd, bytes.data(), bytes.size()); }

void IgnoreBrokenPipe() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

void WaitForKeyPress(int input_fd) {
  std::this_thread::sleep_for(kKeyPause);
  tcflush(input_fd, TCIFLUSH);
  termios before{};
  if (tcgetattr(input_fd, &before) != 0) return;
  termios raw = before;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g_key_settings = before;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_key_fd = input_fd;
  InstallSignalHandlers();
  tcsetattr(input_fd, TCSANOW, &raw);
  char key = 0;
  while (read(input_fd, &key, 1) < 0 && errno == EINTR) {
  }
  tcsetattr(input_fd, TCSANOW, &before);
  g_key_fd = -1;
  tcflush(input_fd, TCIFLUSH);
}

int TerminalRenderer::ScreenRows(TerminalSize size) {
  if (size.rows == 43 || size.rows == 50) return size.rows;
  return std::min(size.rows + 1, 25);
}

TerminalRenderer::TerminalRenderer(int fd, TerminalSize size)
    : fd_(fd),
      size_(size),
      screen_rows_(ScreenRows(size)),
      printing_rows_(screen_rows_ - 1),
      shown_rows_(std::min(screen_rows_, size.rows)),
      shown_columns_(std::min(Screen::kColumns, size.columns)),
      shown_(static_cast<std::size_t>(shown_rows_ * shown_columns_)),
      shown_places_(static_cast<std::size_t>(shown_rows_)),
      drawn_stamps_(static_cast<std::size_t>(shown_rows_)) {
  std::iota(shown_places_.begin(), shown_places_.end(), 0);
  g_output_fd = fd;
  termios settings{};
  if (tcgetattr(fd, &settings) == 0) {
    g_output_settings = settings;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_output_settings_saved = 1;
    settings.c_lflag |= NOFLSH;
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd, TCSANOW, &settings);
    InstallSignalHandlers();
  }
  pending_ += kHideCursor;
  pending_ += kAutowrapOff;
  if (printing_rows_ >= 2) {
    pending_ += kCsi;
    pending_ += "1;";
    AppendNumber(printing_rows_, pending_);
    pending_ += kScrollingRegionFinal;
  }
  Erase();
}

void TerminalRenderer::Update(const Screen& screen) {
  if (screen.Blankings() != blankings_) {
    Erase();
    blankings_ = screen.Blankings();
    scrolls_ = screen.Scrolls();
  } else if (screen.Scrolls() != scrolls_) {
    const std::uint64_t rows = screen.Scrolls() - scrolls_;
    if (rows < static_cast<std::uint64_t>(printing_rows_)) Scroll(rows);
    scrolls_ = screen.Scrolls();
  }
  const int columns = std::min(screen.Columns(), shown_columns_);
  for (int row = 1; row <= shown_rows_; ++row) {
    std::uint64_t& drawn = drawn_stamps_[static_cast<std::size_t>(row - 1)];
    if (drawn == screen.RowStamp(row)) continue;
    UpdateRow(screen, row, columns);
    drawn = screen.RowStamp(row);
  }
  pending_.append(static_cast<std::size_t>(screen.Bells() - bells_), kBell);
  bells_ = screen.Bells();
  MoveTo(std::min(screen.CursorRow(), shown_rows_), std::min(screen.CursorColumn(), columns));
  if (pending_.size() >= kFlushThreshold) Flush();
}

void TerminalRenderer::Flush() {
  WriteAll(fd_, pending_);
  pending_.clear();
}

void TerminalRenderer::Restore(const Screen& screen) {
  Update(screen);
  Flush();
  PutTerminalBack();
  g_output_fd = -1;
  g_output_settings_saved = 0;
  RemoveSignalHandlers();
}

void TerminalRenderer::UpdateRow(const Screen& screen, int row, int columns) {
  // Cells that already show what they should are written over when that is shorter than a
  // cursor move around them.
  constexpr int kLongestBridge = 4;
  // Both rows are contiguous; index 0 is column 1.
  const Cell* const want = &screen.At(row, 1);
  Cell* const shown = &Shown(row, 1);
  // Most rows that carry a new stamp show every cell already, such as the blank row that a
  // scroll brings in: those are passed over in one comparison of bytes, which a cell, having no
  // padding, can be compared by.
  static_assert(std::has_unique_object_representations_v<Cell>);
  if (std::memcmp(want, shown, static_cast<std::size_t>(columns) * sizeof(Cell)) == 0) return;
  const auto differs = [want, shown](int index) { return !Shows(shown[index], want[index]); };
  int start = 0;
  while (true) {
    while (start < columns && !differs(start)) ++start;
    if (start == columns) return;
    int end = start + 1;  // one past the last cell of the block that differs
    for (int next = end; next < columns && next - end < kLongestBridge; ++next) {
      if (differs(next)) end = next + 1;
    }
    MoveTo(row, start + 1);
    WriteGlyphs(want + start, want + end);
    std::copy(want + start, want + end, shown + start);
    // At the terminal's right edge the cursor stays on the last column.
    cursor_column_ = end < size_.columns ? end + 1 : 0;
    start = end;
  }
}

void TerminalRenderer::WriteGlyphs(const Cell* first, const Cell* last) {
  if (pen_ < 0) SetPen(IsBlank(first->glyph) ? Screen::kStartColour : first->colour);
  // The glyphs gather here and go into the output in one piece, ahead of any change of pen.
  std::array<char, sizeof(Utf8Glyph::bytes) * Screen::kColumns> glyphs;
  std::size_t gathered = 0;
  int pen = pen_;
  for (; first != last; ++first) {
    if (first->colour != pen && !IsBlank(first->glyph)) {
      pending_.append(glyphs.data(), gathered);
      gathered = 0;
      SetPen(first->colour);
      pen = pen_;
    }
    // All four bytes are copied, the length counts those that belong to the glyph.
    const Utf8Glyph& glyph = GlyphUtf8(first->glyph);
    std::memcpy(glyphs.data() + gathered, glyph.bytes.data(), glyph.bytes.size());
    gathered += glyph.length;
  }
  pending_.append(glyphs.data(), gathered);
}

void TerminalRenderer::Scroll(std::uint64_t rows) {
  EnsurePen();
  MoveTo(printing_rows_, 1);
  pending_.append(static_cast<std::size_t>(rows), kLineFeed);
  const int moved = printing_rows_ - static_cast<int>(rows);
  std::rotate(shown_places_.begin(), shown_places_.begin() + static_cast<std::ptrdiff_t>(rows),
              shown_places_.begin() + printing_rows_);
  for (int row = moved + 1; row <= printing_rows_; ++row) {
    Cell* const start = &Shown(row, 1);
    std::fill(start, start + shown_columns_, Cell{' ', static_cast<unsigned char>(pen_)});
  }
  std::copy(drawn_stamps_.begin() + static_cast<std::ptrdiff_t>(rows),
            drawn_stamps_.begin() + printing_rows_, drawn_stamps_.begin());
  std::fill(drawn_stamps_.begin() + moved, drawn_stamps_.begin() + printing_rows_, 0);
  cursor_column_ = 1;
}

void TerminalRenderer::Erase() {
  EnsurePen();
  pending_ += kEraseDisplay;
  std::fill(shown_.begin(), shown_.end(), Cell{' ', static_cast<unsigned char>(pen_)});
  std::fill(drawn_stamps_.begin(), drawn_stamps_.end(), 0);
  cursor_row_ = 0;
  cursor_column_ = 0;
}

void TerminalRenderer::MoveTo(int row, int column) {
  if (row == cursor_row_ && column == cursor_column_) return;
  pending_ += kCsi;
  AppendNumber(row, pending_);
  pending_ += ';';
  AppendNumber(column, pending_);
  pending_ += kCursorPositionFinal;
  cursor_row_ = row;
  cursor_column_ = column;
}

void TerminalRenderer::SetPen(int colour) {
  const int foreground = colour % kBlinking;
  pending_ += kCsi;
  pending_ += '0';
  pending_ += ';';
  AppendNumber(
      (foreground < 8 ? kForegroundBase : kBrightForegroundBase) + kTerminalColour[foreground % 8],
      pending_);
  pending_ += kBlackBackground;
  if (colour >= kBlinking) pending_ += kBlink;
  pending_ += kGraphicRenditionFinal;
  pen_ = colour;
}

void TerminalRenderer::EnsurePen() {
  if (pen_ < 0) SetPen(Screen::kStartColour);
}
