// TerminalRenderer: turns a Screen into the bytes that make a real terminal show it.
//
// The renderer speaks only fixed ECMA-48 / xterm sequences (no terminfo): cursor positioning,
// erase, a scrolling region over the printing area, autowrap off, the hidden cursor, and 16-colour
// SGR on an explicit black background (30-37 and 90-97, blink for colours 16 to 31). Glyphs go out
// in UTF-8 from the code page 437 table, so no printed byte can reach the terminal as a control
// code. It remembers what the terminal shows (cells, pen, cursor) and sends only the changes,
// mirroring the screen's scrolls and blankings with the terminal's own. The first update sends
// the set-up (cursor hidden, autowrap off, scrolling region, erase) ahead of the cells.
//
// An update may come after many prints: every row that scrolled off the screen meanwhile (as far
// as the screen keeps them) is drawn and scrolled off the terminal in its turn, so that the
// terminal's scroll-back gets the rows that an update after every print would give it. A row that
// a scroll brings in is written without comparing it with the blank row there.
//
// The bytes are appended to a buffer that the caller passes and writes out; the renderer has no
// descriptor and makes no system call. The screen has ScreenGeometry::RowsFor rows of the
// window; a window narrower than the screen shows the screen's left columns and nothing beyond
// its edge, one that is larger keeps the rest blank.
#ifndef KELVO_CONSOLE_TERMINAL_RENDERER_H_
#define KELVO_CONSOLE_TERMINAL_RENDERER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"
#include "console/screen_geometry.h"

class TerminalRenderer {
 public:
  // What puts a terminal back from whatever the renderer left it in, a sequence cut short
  // included: cursor shown where it stands, scrolling region and autowrap reset, colours reset.
  static std::string_view PutBackSequence();

  // A renderer for a terminal window of `size`, which it knows nothing of yet; where
  // `line_feed_returns`, a line feed written to the terminal returns its cursor to the first
  // column as well (TerminalDevice::LineFeedReturns), and a scroll needs no carriage return.
  explicit TerminalRenderer(TerminalSize size, bool line_feed_returns = false);
  TerminalRenderer(const TerminalRenderer&) = delete;
  TerminalRenderer& operator=(const TerminalRenderer&) = delete;

  // The rows of the screen that this renderer shows.
  int Rows() const { return screen_rows_; }

  // Appends to `out` what brings the terminal up to `screen`, which must have Rows() rows; the
  // hidden cursor is left where the screen's cursor stands.
  void Update(const Screen& screen, std::string& out);
  // Forgets what the terminal shows: the next update sends the set-up again and draws the whole
  // screen.
  void Redraw();

  // The screen's scroll count that the last update brought the terminal up to.
  std::uint64_t Scrolls() const { return scrolls_; }

 private:
  void SetUp(std::string& out);
  // Brings terminal row `row` to show the cells from `want` on, as many as the terminal shows:
  // beyond the columns of a narrow screen its cells are blank.
  void UpdateRow(const Cell* want, int row, std::string& out);
  // Brings terminal row `row`, which is blank, to show the cells from `want` on.
  void WriteNewRow(const Cell* want, int row, std::string& out);
  // Draws and scrolls off the rows that the screen lifted off since the last update.
  void Replay(const Screen& screen, std::string& out);
  // Writes the glyphs of the cells from `first` to `last` at the cursor, changing the pen before
  // each glyph that needs another colour; blanks go out in the pen there is.
  void WriteGlyphs(const Cell* first, const Cell* last, std::string& out);
  void Scroll(std::uint64_t rows, std::string& out);
  void Erase(std::string& out);
  void MoveTo(int row, int column, std::string& out);
  void SetPen(int colour, std::string& out);
  void EnsurePen(std::string& out);
  std::size_t ShownOffset(int row, int column) const {
    return static_cast<std::size_t>(
        shown_places_[static_cast<std::size_t>(row - 1)] * shown_columns_ + column - 1);
  }
  Cell& Shown(int row, int column) { return shown_[ShownOffset(row, column)]; }
  const Cell& Shown(int row, int column) const { return shown_[ShownOffset(row, column)]; }

  TerminalSize size_;
  bool line_feed_returns_;
  int screen_rows_;
  int printing_rows_;
  int shown_rows_;
  int shown_columns_;
  // What the terminal shows, shown_columns_ cells per row, a blank in any colour; row r is held
  // at row shown_places_[r - 1] of them, so that a scroll moves no cell.
  std::vector<Cell> shown_;
  std::vector<int> shown_places_;
  // The screen's row stamp of each shown row as last drawn; 0 where the row must be compared.
  std::vector<std::uint64_t> drawn_stamps_;
  int cursor_row_ = 0;  // 0: not known
  int cursor_column_ = 0;
  int pen_ = -1;  // -1: not known
  std::uint64_t bells_ = 0;
  std::uint64_t scrolls_ = 0;
  std::uint64_t blankings_ = 0;
  bool set_up_ = false;
};

#endif  // KELVO_CONSOLE_TERMINAL_RENDERER_H_
