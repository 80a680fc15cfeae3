// LinePart: a piece of a line of text on its way from a line file to the screen or the stream, so
// that a line need not be gathered whole before it is shown.
//
// The bytes are a view into the reader's buffer, valid until the reader is used again. A plain
// part holds none of the bytes NUL, 9 to 13 and 26, so that it can be copied as it is; any other
// part is a few bytes of the line that move a column other than by one (line feeds, a carriage
// return behind them, a tab, byte 11 or 12). The last part of a line, which may be empty, ends it.
#ifndef KELVO_BASE_LINE_PART_H_
#define KELVO_BASE_LINE_PART_H_

#include <string_view>

struct LinePart {
  std::string_view text;
  bool plain = true;
  bool ends_line = false;
};

#endif  // KELVO_BASE_LINE_PART_H_
