// ScreenGeometry: the shape of the text screen and the rules that place text in its rows.
//
// A terminal's window decides the rows of the screen: 25, or 43 or 50 when the window has
// exactly that many; a window of fewer than 25 rows gets a printing area of all its rows, the
// blank bottom row lying below its edge. The fit rule and the tab stops hold alike for the
// screen and for the redirected stream, which keeps a column of its own.
#ifndef KELVO_CONSOLE_SCREEN_GEOMETRY_H_
#define KELVO_CONSOLE_SCREEN_GEOMETRY_H_

#include <algorithm>
#include <cstddef>

// The size of a terminal's window in character cells.
struct TerminalSize {
  int rows;
  int columns;
};

struct ScreenGeometry {
  // The rows of a screen that no window decides, such as the one behind a redirected stream.
  static constexpr int kStandardRows = 25;
  // The other window heights that a screen takes as they are.
  static constexpr int kTallRows = 43;
  static constexpr int kTallestRows = 50;
  // Tab stops lie in columns 9, 17, 25, ...
  static constexpr long kTabWidth = 8;

  // The rows of the screen shown in a window of `size`.
  static constexpr int RowsFor(TerminalSize size) {
    if (size.rows == kTallRows || size.rows == kTallestRows) return size.rows;
    return std::min(size.rows + 1, kStandardRows);
  }

  // The fit rule: whether a text of `length` bytes, printed with the cursor in `column` of a row
  // `columns` wide, first takes a line end. A text that starts in column 1 is never moved, nor
  // is an empty one; from the column past the last one any other text moves.
  static constexpr bool TakesLineEndFirst(std::size_t length, long column, int columns) {
    return length > 0 && column > 1 && static_cast<long>(length) > columns + 1 - column;
  }

  // The first tab stop to the right of `column`.
  static constexpr long NextTabStop(long column) {
    return (column - 1) / kTabWidth * kTabWidth + kTabWidth + 1;
  }
};

#endif  // KELVO_CONSOLE_SCREEN_GEOMETRY_H_
