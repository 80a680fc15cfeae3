#include "console/terminal_renderer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <numeric>
#include <type_traits>

#include "base/bytes.h"
#include "base/colour.h"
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

std::string_view TerminalRenderer::PutBackSequence() { return kRestoreSequence; }

TerminalRenderer::TerminalRenderer(TerminalSize size, bool line_feed_returns)
    : size_(size),
      line_feed_returns_(line_feed_returns),
      screen_rows_(ScreenGeometry::RowsFor(size)),
      printing_rows_(screen_rows_ - 1),
      shown_rows_(std::min(screen_rows_, size.rows)),
      shown_columns_(std::min(Screen::kColumns, size.columns)),
      shown_(static_cast<std::size_t>(shown_rows_ * shown_columns_)),
      shown_places_(static_cast<std::size_t>(shown_rows_)),
      drawn_stamps_(static_cast<std::size_t>(shown_rows_)) {
  std::iota(shown_places_.begin(), shown_places_.end(), 0);
}

void TerminalRenderer::Update(const Screen& screen, std::string& out) {
  const int columns = std::min(screen.Columns(), shown_columns_);
  if (!set_up_) {
    SetUp(out);
  } else if (screen.Scrolls() != scrolls_) {
    // Whatever blankings came meanwhile: the rows drawn now bring every cell to the screen.
    Replay(screen, out);
  } else if (screen.Blankings() != blankings_) {
    Erase(out);
  }
  blankings_ = screen.Blankings();
  scrolls_ = screen.Scrolls();
  for (int row = 1; row <= shown_rows_; ++row) {
    std::uint64_t& drawn = drawn_stamps_[static_cast<std::size_t>(row - 1)];
    if (drawn == screen.RowStamp(row)) continue;
    UpdateRow(&screen.At(row, 1), row, out);
    drawn = screen.RowStamp(row);
  }
  out.append(static_cast<std::size_t>(screen.Bells() - bells_), kBell);
  bells_ = screen.Bells();
  MoveTo(std::min(screen.CursorRow(), shown_rows_), std::min(screen.CursorColumn(), columns), out);
}

// The rows pass through the printing area as on a conveyor: the rows that scrolled off since the
// last update, in their turn, then the rows of the printing area now. Row 1 is brought to the
// first of them, row 2 to the next and so on, and then each scroll is the terminal's own, after
// which its bottom row, blank, gets the next row. So the terminal lifts off its top, into its
// scroll-back, every row that the screen lifted off, as it was then, and ends showing the screen
// as it is; a blanking of the screen meanwhile changes nothing of that. Scrolls whose rows the
// screen no longer keeps are not made.
void TerminalRenderer::Replay(const Screen& screen, std::string& out) {
  struct Conveyed {
    const Cell* cells;
    std::uint64_t stamp;
  };
  const std::uint64_t first = std::max(scrolls_ + 1, screen.OldestScrolledOff());
  const std::uint64_t last = screen.Scrolls();
  // The row at place `index` of the conveyor, the first place being 0.
  const auto row_at = [&](std::uint64_t index) {
    const std::uint64_t scroll = first + index;
    if (scroll <= last) {
      return Conveyed{screen.ScrolledOffRow(scroll), screen.ScrolledOffStamp(scroll)};
    }
    const int row = static_cast<int>(scroll - last);
    return Conveyed{&screen.At(row, 1), screen.RowStamp(row)};
  };
  for (int row = 1; row <= printing_rows_; ++row) {
    const Conveyed want = row_at(static_cast<std::uint64_t>(row - 1));
    std::uint64_t& drawn = drawn_stamps_[static_cast<std::size_t>(row - 1)];
    if (drawn == want.stamp) continue;
    UpdateRow(want.cells, row, out);
    drawn = want.stamp;
  }
  const auto printing_rows = static_cast<std::uint64_t>(printing_rows_);
  for (std::uint64_t scroll = first; scroll <= last; ++scroll) {
    Scroll(1, out);
    const Conveyed want = row_at(scroll - first + printing_rows);
    WriteNewRow(want.cells, printing_rows_, out);
    drawn_stamps_[static_cast<std::size_t>(printing_rows_ - 1)] = want.stamp;
  }
}

void TerminalRenderer::Redraw() {
  set_up_ = false;
  pen_ = -1;
}

void TerminalRenderer::SetUp(std::string& out) {
  out += kHideCursor;
  out += kAutowrapOff;
  if (printing_rows_ >= 2) {
    out += kCsi;
    out += "1;";
    AppendNumber(printing_rows_, out);
    out += kScrollingRegionFinal;
  }
  Erase(out);
  set_up_ = true;
}

void TerminalRenderer::UpdateRow(const Cell* want, int row, std::string& out) {
  const int columns = shown_columns_;
  // Cells that already show what they should are written over when that is shorter than a
  // cursor move around them.
  constexpr int kLongestBridge = 4;
  // Both rows are contiguous; index 0 is column 1.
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
    MoveTo(row, start + 1, out);
    WriteGlyphs(want + start, want + end, out);
    std::copy(want + start, want + end, shown + start);
    // At the terminal's right edge the cursor stays on the last column.
    cursor_column_ = end < size_.columns ? end + 1 : 0;
    start = end;
  }
}

void TerminalRenderer::WriteNewRow(const Cell* want, int row, std::string& out) {
  int end = shown_columns_;
  while (end > 0 && IsBlank(want[end - 1].glyph)) --end;
  if (end == 0) return;
  MoveTo(row, 1, out);
  WriteGlyphs(want, want + end, out);
  std::copy(want, want + end, &Shown(row, 1));
  cursor_column_ = end < size_.columns ? end + 1 : 0;
}

void TerminalRenderer::WriteGlyphs(const Cell* first, const Cell* last, std::string& out) {
  if (pen_ < 0) SetPen(IsBlank(first->glyph) ? Screen::kStartColour : first->colour, out);
  // Most rows are printable ASCII in one colour, the pen's: their glyph bytes are all there is
  // to write. The test runs over every cell without a branch, so that it takes few instructions.
  const auto count = static_cast<std::size_t>(last - first);
  const auto pen_colour = static_cast<unsigned char>(pen_);
  bool other = false;
  for (std::size_t i = 0; i < count; ++i) {
    const Cell cell = first[i];
    other |= (!IsPrintableAscii(cell.glyph)) | ((cell.colour != pen_colour) & (cell.glyph != ' '));
  }
  if (!other) {
    const std::size_t start = out.size();
    out.resize(start + count);
    char* const bytes = out.data() + start;
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(first[i].glyph);
    return;
  }
  // The glyphs gather here and go into the output in one piece, ahead of any change of pen.
  std::array<char, sizeof(Utf8Glyph::bytes) * Screen::kColumns> glyphs;
  std::size_t gathered = 0;
  int pen = pen_;
  for (; first != last; ++first) {
    if (first->colour != pen && !IsBlank(first->glyph)) {
      out.append(glyphs.data(), gathered);
      gathered = 0;
      SetPen(first->colour, out);
      pen = pen_;
    }
    if (IsPrintableAscii(first->glyph)) {
      glyphs[gathered++] = static_cast<char>(first->glyph);
      continue;
    }
    // All four bytes are copied, the length counts those that belong to the glyph.
    const Utf8Glyph& glyph = GlyphUtf8(first->glyph);
    std::memcpy(glyphs.data() + gathered, glyph.bytes.data(), glyph.bytes.size());
    gathered += glyph.length;
  }
  out.append(glyphs.data(), gathered);
}

void TerminalRenderer::Scroll(std::uint64_t rows, std::string& out) {
  EnsurePen(out);
  if (!line_feed_returns_ || cursor_row_ != printing_rows_) MoveTo(printing_rows_, 1, out);
  out.append(static_cast<std::size_t>(rows), kLf);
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

void TerminalRenderer::Erase(std::string& out) {
  EnsurePen(out);
  out += kEraseDisplay;
  std::fill(shown_.begin(), shown_.end(), Cell{' ', static_cast<unsigned char>(pen_)});
  std::fill(drawn_stamps_.begin(), drawn_stamps_.end(), 0);
  cursor_row_ = 0;
  cursor_column_ = 0;
}

void TerminalRenderer::MoveTo(int row, int column, std::string& out) {
  if (row == cursor_row_ && column == cursor_column_) return;
  if (row == cursor_row_ && column == 1) {
    out += kCr;
    cursor_column_ = 1;
    return;
  }
  out += kCsi;
  AppendNumber(row, out);
  out += ';';
  AppendNumber(column, out);
  out += kCursorPositionFinal;
  cursor_row_ = row;
  cursor_column_ = column;
}

void TerminalRenderer::SetPen(int colour, std::string& out) {
  const int foreground = colour % kBlinking;
  out += kCsi;
  out += '0';
  out += ';';
  AppendNumber((foreground < 8 ? kForegroundBase : kBrightForegroundBase) +
                   kRedAndBlueSwapped[foreground % 8],
               out);
  out += kBlackBackground;
  if (colour >= kBlinking) out += kBlink;
  out += kGraphicRenditionFinal;
  pen_ = colour;
}

void TerminalRenderer::EnsurePen(std::string& out) {
  if (pen_ < 0) SetPen(Screen::kStartColour, out);
}
