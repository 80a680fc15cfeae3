/*
 * Keeps the text screen in memory. Print splits a text into control codes and runs of glyphs, and
 * both act on one shared cursor. Rows are reached through row_places_, so a scroll reorders row
 * numbers instead of moving the cells. Changed rows get a fresh stamp through Touch, which must
 * follow the writing of cells, as a reader tells by the stamp what to draw again.
 */
#include "console/screen.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "base/byte_scan.h"
#include "base/bytes.h"
#include "base/colour.h"
#include "base/failure.h"
#include "console/screen_geometry.h"

namespace {

constexpr unsigned char kCursorRight = 28;
constexpr unsigned char kCursorLeft = 29;
constexpr unsigned char kCursorUp = 30;
constexpr unsigned char kCursorDown = 31;

// The control codes as a set of bits, one for each byte below 32.
constexpr std::uint32_t kControlCodes = 1u << kBell | 1u << kTab | 1u << kLf | 1u << kHome |
                                        1u << kFormFeed | 1u << kCr | 1u << kCursorRight |
                                        1u << kCursorLeft | 1u << kCursorUp | 1u << kCursorDown;

// The test for 32 comes first because shifting a 32-bit value by 32 or more is undefined.
bool IsControl(unsigned char byte) { return byte < 32 && (kControlCodes >> byte & 1u) != 0; }

}  // namespace

Screen::Screen(int rows)
    : rows_(std::max(rows, 2)),
      cells_(static_cast<std::size_t>(rows_ * kColumns)),
      row_places_(static_cast<std::size_t>(rows_)),
      row_stamps_(static_cast<std::size_t>(rows_)),
      scrolled_off_(static_cast<std::size_t>(kScrolledOffRows * kColumns)),
      scrolled_off_stamps_(static_cast<std::size_t>(kScrolledOffRows)) {
  std::iota(row_places_.begin(), row_places_.end(), 0);
  for (int row = 1; row <= rows_; ++row) Touch(row);
}

void Screen::ClearScreen() { Blank(); }

void Screen::SetTextWidth(int columns) {
  if (columns != kColumns && columns != kNarrowColumns) {
    throw Failure(FailureNumber::kIllegalFunctionCall);
  }
  // Asking for the present width keeps the contents; only a real change blanks the screen.
  if (columns == columns_) return;
  columns_ = columns;
  Blank();
}

void Screen::SetColour(int colour) {
  if (colour < 0 || colour > kLastColour) throw Failure(FailureNumber::kIllegalFunctionCall);
  colour_ = colour;
}

void Screen::PrintText(std::string_view text) { Print(text, false); }

void Screen::PrintLine(std::string_view text) { Print(text, true); }

void Screen::Restore() {
  if (columns_ == kColumns) return;
  columns_ = kColumns;
  Blank();
}

void Screen::PlaceGlyph(unsigned char glyph) {
  if (column_ > columns_) NewLine();
  CellAt(row_, column_) = Cell{glyph, static_cast<unsigned char>(colour_)};
  Touch(row_);
  ++column_;
}

void Screen::NewLine() {
  column_ = 1;
  if (row_ < PrintingRows()) {
    ++row_;
    return;
  }
  // Counted before the copy, so that the row lands in the slot of its own scroll number. Scroll
  // 641 takes slot 1 and replaces scroll 1, which makes 2 the oldest one kept.
  ++scrolls_;
  const auto kept = static_cast<std::size_t>(scrolls_ % kScrolledOffRows);
  // The top row must be copied before the rotation below, after which row 1 is already the next
  // one.
  const Cell* const top = &CellAt(1, 1);
  std::copy(top, top + kColumns,
            scrolled_off_.begin() + static_cast<std::ptrdiff_t>(kept * kColumns));
  scrolled_off_stamps_[kept] = row_stamps_[0];
  // The end of the range leaves the bottom row out. With four rows, places 0 1 2 3 become 1 2 0 3:
  // the old top row's storage serves as the new last printing row.
  std::rotate(row_places_.begin(), row_places_.begin() + 1, row_places_.begin() + PrintingRows());
  Cell* const last_row = &CellAt(PrintingRows(), 1);
  std::fill(last_row, last_row + kColumns, Cell{' ', static_cast<unsigned char>(colour_)});
  // The stamps travel with their rows, so only the new blank row counts as changed.
  std::rotate(row_stamps_.begin(), row_stamps_.begin() + 1, row_stamps_.begin() + PrintingRows());
  Touch(PrintingRows());
}

void Screen::Print(std::string_view text, bool line_end) {
  // The length counts all bytes, control codes included.
  if (ScreenGeometry::TakesLineEndFirst(text.size(), column_, columns_)) NewLine();
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (IsControl(byte)) {
      Control(byte);
      ++i;
    } else {
      i += PlaceGlyphRun(text.substr(i));
    }
  }
  if (line_end) NewLine();
}

std::size_t Screen::PlaceGlyphRun(std::string_view text) {
  if (column_ > columns_) NewLine();
  // At least 1, since a full row has just been left: column 78 of 80 leaves room for 3.
  const std::size_t limit = std::min(text.size(), static_cast<std::size_t>(columns_ + 1 - column_));
  // Only a byte below 32 can be a control code.
  std::size_t run = 0;
  while (run < limit) {
    run += FindC0Code(text.substr(run, limit - run));
    if (run == limit || IsControl(static_cast<unsigned char>(text[run]))) break;
    // A byte below 32 that is no control code is a glyph, so the run goes on past it.
    ++run;
  }
  const auto colour = static_cast<unsigned char>(colour_);
  Cell* const cells = &CellAt(row_, column_);
  for (std::size_t i = 0; i < run; ++i) {
    cells[i] = Cell{static_cast<unsigned char>(text[i]), colour};
  }
  // A run that fills the row leaves the cursor at columns_ + 1, and the next glyph takes the new
  // line.
  column_ += static_cast<int>(run);
  Touch(row_);
  return run;
}

void Screen::Control(unsigned char byte) {
  switch (byte) {
    case kBell:
      ++bells_;
      break;
    case kTab:
      Tab();
      break;
    case kLf:
    case kCr:
      NewLine();
      break;
    case kHome:
      row_ = 1;
      column_ = 1;
      break;
    case kFormFeed:
      Blank();
      break;
    case kCursorRight:
      if (column_ < columns_) {
        // On the last printing row the cursor stays where it is at the right edge; this move does
        // not scroll.
        ++column_;
      } else if (row_ < PrintingRows()) {
        ++row_;
        column_ = 1;
      }
      break;
    case kCursorLeft:
      if (column_ > 1) {
        // The minimum matters for a full row: from column 82 - 1 of an 80-column row, the cursor
        // steps back onto column 80.
        column_ = std::min(column_ - 1, columns_);
      } else if (row_ > 1) {
        --row_;
        column_ = columns_;
      }
      break;
    case kCursorUp:
      if (row_ > 1) --row_;
      break;
    case kCursorDown:
      if (row_ < PrintingRows()) ++row_;
      break;
    default:
      break;
  }
}

void Screen::Tab() {
  if (column_ > columns_) NewLine();
  // From column 78 of 80 the stop is 81, the full-row position. Both widths are multiples of 8, so
  // no stop lies further right and the blanks stay in this row.
  const auto stop = static_cast<int>(ScreenGeometry::NextTabStop(column_));
  while (column_ < stop) PlaceGlyph(' ');
}

void Screen::Blank() {
  // row_places_ may stay in its scrolled order, as all the cells become alike.
  std::fill(cells_.begin(), cells_.end(), Cell{' ', static_cast<unsigned char>(colour_)});
  for (int row = 1; row <= rows_; ++row) Touch(row);
  row_ = 1;
  column_ = 1;
  ++blankings_;
}
