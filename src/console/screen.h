// Screen: the text screen as the program draws it, the one source of truth for what the user sees.
//
// A grid of rows by 80 (or 40) columns of cells, each a code page 437 glyph byte and a colour
// number, the cursor, and the current colour number. Rows 1 to Rows()-1 form the printing area,
// in which all printing, wrapping and scrolling happen; the bottom row lies outside it and stays
// blank. The cursor column runs to Columns()+1, which means the row is full and the next glyph
// first takes a new line (deferred wrap).
//
// Printing follows fixed rules: the fit rule (ScreenGeometry) moves a text that does not fit in
// the rest of the row to the next row before any byte of it is shown; bytes 7, 9 to 13 and 28 to
// 31 are control codes (bell, tab, new line, home, form feed, cursor moves) and every other byte
// is a glyph.
// The screen knows nothing of terminals: it counts its bells, scrolls and blankings so that a
// renderer can show them, keeps the last rows that scrolled off the top of the printing area,
// and a renderer reads the cells. So a renderer may draw once for many prints and still show
// every row that passed through the screen meanwhile, in its turn.
#ifndef KELVO_CONSOLE_SCREEN_H_
#define KELVO_CONSOLE_SCREEN_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/colour.h"

// One cell: a glyph byte and a colour number, 0 to 31 (foreground n mod 16 on black, blinking
// from 16 on).
struct Cell {
  unsigned char glyph = ' ';
  unsigned char colour = kLightGrey;

  friend bool operator==(const Cell&, const Cell&) = default;
};

class Screen {
 public:
  // The default width; the other width offered is kNarrowColumns.
  static constexpr int kColumns = 80;
  static constexpr int kNarrowColumns = 40;
  static constexpr int kStartColour = kLightGrey;

  // A blank screen of `rows` rows (at least 2) and 80 columns, colour 7, cursor in row 1, column 1.
  explicit Screen(int rows);

  int Rows() const { return rows_; }
  int Columns() const { return columns_; }
  // The last row of the printing area, Rows()-1.
  int PrintingRows() const { return rows_ - 1; }
  int CursorRow() const { return row_; }
  int CursorColumn() const { return column_; }
  int Colour() const { return colour_; }
  // The cell at `row` (1 to Rows()) and `column` (1 to Columns()).
  const Cell& At(int row, int column) const { return cells_[Offset(row, column)]; }

  // A number that changes whenever a cell of `row` (1 to Rows()) changes, and that moves with the
  // row's cells when the printing area scrolls; no two versions of any rows share a number. A
  // renderer that remembers the number of each row it drew skips the rows that still carry it.
  std::uint64_t RowStamp(int row) const { return row_stamps_[static_cast<std::size_t>(row - 1)]; }

  // How many rows that scrolled off the top of the printing area the screen keeps.
  static constexpr std::uint64_t kScrolledOffRows = 640;

  // The row that the scroll numbered `scroll` lifted off the top of the printing area, as it was
  // then, and its stamp; `scroll` runs from OldestScrolledOff() to Scrolls().
  const Cell* ScrolledOffRow(std::uint64_t scroll) const {
    return &scrolled_off_[static_cast<std::size_t>(scroll % kScrolledOffRows) * kColumns];
  }
  std::uint64_t ScrolledOffStamp(std::uint64_t scroll) const {
    return scrolled_off_stamps_[static_cast<std::size_t>(scroll % kScrolledOffRows)];
  }
  // The number of the first scroll whose row is still kept (1 while none has been dropped).
  std::uint64_t OldestScrolledOff() const {
    return scrolls_ < kScrolledOffRows ? 1 : scrolls_ - kScrolledOffRows + 1;
  }

  // How many times, since the screen was made, a bell sounded, the printing area scrolled up by
  // one row, and the whole screen was blanked.
  std::uint64_t Bells() const { return bells_; }
  std::uint64_t Scrolls() const { return scrolls_; }
  std::uint64_t Blankings() const { return blankings_; }

  // Every cell becomes a space in the current colour; cursor to row 1, column 1.
  void ClearScreen();
  // 80 or 40 columns; a change of width blanks the screen and puts the cursor in row 1, column 1.
  // Any other width throws FailureNumber::kIllegalFunctionCall and changes nothing.
  void SetTextWidth(int columns);
  // 0 to 31; any other number throws FailureNumber::kIllegalFunctionCall and changes nothing.
  void SetColour(int colour);
  void PrintText(std::string_view text);
  // PrintText followed by one line end.
  void PrintLine(std::string_view text);
  // Puts the width back to 80 columns when it was switched, which blanks the screen and homes
  // the cursor; otherwise changes nothing.
  void Restore();

  // Places one glyph at the cursor, taking a new line first from the deferred-wrap column.
  void PlaceGlyph(unsigned char glyph);
  // Column 1 of the next row, scrolling the printing area up when the cursor is on its last row.
  void NewLine();

 private:
  void Print(std::string_view text, bool line_end);
  // Places the longest run of glyph bytes at the start of `text` that fits in the rest of the
  // row, at least one byte; returns how many it placed.
  std::size_t PlaceGlyphRun(std::string_view text);
  void Control(unsigned char byte);
  void Tab();
  void Blank();
  void Touch(int row) { row_stamps_[static_cast<std::size_t>(row - 1)] = ++last_stamp_; }
  std::size_t Offset(int row, int column) const {
    return static_cast<std::size_t>(row_places_[static_cast<std::size_t>(row - 1)] * kColumns +
                                    column - 1);
  }
  Cell& CellAt(int row, int column) { return cells_[Offset(row, column)]; }

  int rows_;
  int columns_ = kColumns;
  int row_ = 1;
  int column_ = 1;
  int colour_ = kStartColour;
  // The cells, kColumns per row, in rows that a scroll does not move: row r of the screen is
  // held at row_places_[r - 1] of them.
  std::vector<Cell> cells_;
  std::vector<int> row_places_;
  std::vector<std::uint64_t> row_stamps_;
  // The rows lifted off the top, kColumns cells each, and their stamps: scroll n at n modulo
  // kScrolledOffRows.
  std::vector<Cell> scrolled_off_;
  std::vector<std::uint64_t> scrolled_off_stamps_;
  std::uint64_t last_stamp_ = 0;
  std::uint64_t bells_ = 0;
  std::uint64_t scrolls_ = 0;
  std::uint64_t blankings_ = 0;
};

#endif  // KELVO_CONSOLE_SCREEN_H_
