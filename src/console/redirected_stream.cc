/*
 * Turns printed text into bytes for a file or pipe, tracking the column as it goes so that the fit
 * rule and the tab stops work without a screen.
 */
#include "console/redirected_stream.h"

#include "base/byte_scan.h"
#include "base/bytes.h"
#include "console/screen_geometry.h"

void RedirectedStream::Print(std::string_view text, bool line_end, int columns, std::string& out) {
  // In column 75 of 80, six bytes still fit; seven take a line end first.
  if (ScreenGeometry::TakesLineEndFirst(text.size(), column_, columns)) LineEnd(out);
  Append(text, out);
  if (line_end) LineEnd(out);
}

void RedirectedStream::Append(std::string_view text, std::string& out) {
  while (!text.empty()) {
    // Bytes that are not tab, line feed, home, form feed or carriage return go out as one piece.
    const std::size_t run = FindLayoutControl(text);
    out.append(text.substr(0, run));
    column_ += static_cast<long>(run);
    if (run == text.size()) break;
    const char byte = text[run];
    text.remove_prefix(run + 1);
    switch (byte) {
      // The two are not paired: a 13 followed by a 10 gives two line ends.
      case kLf:
      case kCr:
        LineEnd(out);
        break;
      case kHome:
      case kFormFeed:
        out += byte;
        column_ = 1;
        break;
      default:  // kTab
        out += byte;
        column_ = ScreenGeometry::NextTabStop(column_);
        break;
    }
  }
}

void RedirectedStream::LineEnd(std::string& out) {
  out.append(kLineEnd);
  column_ = 1;
}
