// TextPart: a piece of the text of a line file on its way to the screen or the stream, so that
// the text need not be gathered line by line before it is shown.
//
// The bytes are a view into the reader's buffer, valid until the reader is used again. A part is
// either whole lines, or a piece of one line. Whole lines are one or more lines, each ended by
// CR LF, in which NUL, CR, LF and 26 stand nowhere else: a redirected stream writes them as they
// stand. A piece of a line is plain, holding none of the bytes NUL, 9 to 13 and 26, so that it
// can be copied as it is, or else a few bytes of the line that move a column other than by one
// (line feeds, a carriage return behind them, a tab, byte 11 or 12). The last piece of a line,
// which may be empty, ends it.
#ifndef KELVO_BASE_TEXT_PART_H_
#define KELVO_BASE_TEXT_PART_H_

#include <string_view>

struct TextPart {
  std::string_view text;
  bool plain = true;
  // Whether the part ends the line it belongs to; whole lines end every line they begin.
  bool ends_line = false;
  bool whole_lines = false;
};

#endif  // KELVO_BASE_TEXT_PART_H_
