// TerminalRenderer: makes a real terminal show what a Screen holds.
//
// The renderer speaks only fixed ECMA-48 / xterm sequences (no terminfo): cursor positioning,
// erase, a scrolling region over the printing area, autowrap off, the hidden cursor, and 16-colour
// SGR on an explicit black background (30-37 and 90-97, blink for colours 16 to 31). Glyphs go out
// in UTF-8 from the code page 437 table, so no printed byte can reach the terminal as a control
// code. It remembers what the terminal shows (cells, pen, cursor) and sends only the changes,
// mirroring the screen's scrolls and blankings with the terminal's own; its output is buffered
// until Flush or until enough has gathered.
//
// The terminal's window decides the screen: 25 rows, or 43 or 50 when it has exactly that many;
// a terminal with fewer than 25 rows gets a printing area of all its rows, the blank bottom row
// lying below its edge. A terminal narrower than the screen shows the screen's left columns and
// nothing beyond its edge; one that is larger keeps the rest blank.
//
// Over a terminal device the renderer also owns the terminal's settings for the process: on
// taking over it turns echo off and sets NOFLSH (typed-ahead keys wait for the shell), and
// SIGTERM and SIGHUP put the terminal back (cursor shown, scrolling region and autowrap reset,
// colours reset, settings restored) before the process dies of them. Restore does the same at
// the normal end, through the same routine. The other functions declared here are the console's
// remaining dealings with the system.
#ifndef KELVO_CONSOLE_TERMINAL_RENDERER_H_
#define KELVO_CONSOLE_TERMINAL_RENDERER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"

struct TerminalSize {
  int rows;
  int columns;
};

// Puts the terminal back as a renderer found it: the settings of a key wait under way, and on a
// terminal that a renderer has taken over and not restored yet the cursor shown, the scrolling
// region, autowrap and colours reset and the settings restored. Async-signal-safe; once the
// renderer has been restored it does nothing more.
void PutTerminalBack() noexcept;
// Whether `fd` is a terminal; for standard input and output, decided at the first call.
bool IsTerminal(int fd);
// The window size of the terminal on `fd`; 24 rows or 80 columns where it tells none.
TerminalSize QueryTerminalSize(int fd);
// Writes all of `bytes` to `fd`, ignoring a failed write.
void WriteAll(int fd, std::string_view bytes);
// Makes a write to a closed pipe fail instead of ending the process.
void IgnoreBrokenPipe();
// Pauses briefly, discards pending keys, reads one key from the terminal `input_fd` without echo
// (its settings restored afterwards, also when a signal ends the process), and discards any keys
// still pending.
void WaitForKeyPress(int input_fd);

class TerminalRenderer {
 public:
  // The rows of the screen shown on a terminal of `size`.
  static int ScreenRows(TerminalSize size);

  // Takes over the terminal on `fd` of `size`: the set-up goes into the buffer, and when `fd` is
  // a terminal device its settings and the signal handlers are taken over at once.
  TerminalRenderer(int fd, TerminalSize size);
  TerminalRenderer(const TerminalRenderer&) = delete;
  TerminalRenderer& operator=(const TerminalRenderer&) = delete;

  // The rows of the screen that this renderer shows.
  int Rows() const { return screen_rows_; }

  // Brings the terminal up to `screen`, which must have ScreenRows() rows; the hidden cursor is
  // left where the screen's cursor stands.
  void Update(const Screen& screen);
  // Writes everything buffered.
  void Flush();
  // Updates to `screen`, shows the cursor there and puts the terminal back; everything shown stays.
  void Restore(const Screen& screen);

 private:
  void UpdateRow(const Screen& screen, int row, int columns);
  // Writes the glyphs of the cells from `first` to `last` at the cursor, changing the pen before
  // each glyph that needs another colour; blanks go out in the pen there is.
  void WriteGlyphs(const Cell* first, const Cell* last);
  void Scroll(std::uint64_t rows);
  void Erase();
  void MoveTo(int row, int column);
  void SetPen(int colour);
  void EnsurePen();
  std::size_t ShownOffset(int row, int column) const {
    return static_cast<std::size_t>(
        shown_places_[static_cast<std::size_t>(row - 1)] * shown_columns_ + column - 1);
  }
  Cell& Shown(int row, int column) { return shown_[ShownOffset(row, column)]; }
  const Cell& Shown(int row, int column) const { return shown_[ShownOffset(row, column)]; }

  int fd_;
  TerminalSize size_;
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
  std::string pending_;
};

#endif  // KELVO_CONSOLE_TERMINAL_RENDERER_H_
