/*
 * Decides in two steps where a line is appended: one function gives the offset to read the file's
 * tail from, the other searches that tail and converts positions in it to file offsets.
 */
#include "files/append_point.h"

#include <algorithm>

#include "base/bytes.h"

namespace {

bool IsLineEndByte(char byte) { return byte == kCr || byte == kLf; }

}  // namespace

std::uint64_t AppendWindowStart(std::uint64_t length, std::size_t line_length) {
  // The search range and the byte in front of it; for a line, the line with its line end ahead
  // of the range as well.
  const std::uint64_t back =
      kSearchLength + 1 + (line_length == 0 ? 0 : line_length + kLineEnd.size());
  // For a 5-byte line, back is 128 + 1 + 7 = 136: a 1000-byte file is read from 864, a 100-byte
  // one from 0.
  return length > back ? length - back : 0;
}

AppendPoint FindAppendPoint(std::string_view window, std::uint64_t length, std::string_view line) {
  const std::uint64_t start = length - window.size();
  const std::uint64_t search = length > kSearchLength ? length - kSearchLength : 0;
  const std::size_t from = static_cast<std::size_t>(std::max(search, start) - start);
  // With no mark, find gives npos, which min turns into the window's end.
  const std::size_t mark = std::min(window.find(kEndOfFileMark, from), window.size());
  AppendPoint point;
  point.offset = start + mark;
  point.line_end_due = point.offset > 0 && mark > 0 && !IsLineEndByte(window[mark - 1]);
  const std::string_view text = window.substr(0, mark);
  const std::size_t tagged = line.size() + kLineEnd.size();
  if (text.size() >= tagged && text.substr(text.size() - kLineEnd.size()) == kLineEnd &&
      text.substr(text.size() - tagged, line.size()) == line) {
    const std::uint64_t line_start = point.offset - tagged;
    // The byte ahead keeps "xabc" from passing for the line "abc".
    point.ends_with_line =
        line_start == 0 || (text.size() > tagged && IsLineEndByte(text[text.size() - tagged - 1]));
  }
  return point;
}
