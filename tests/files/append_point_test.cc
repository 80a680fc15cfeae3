// The append point and "ends with the line", decided from the window of a file's last bytes: a
// table of file texts, each looked at through the window that AppendWindowStart names.
#include "files/append_point.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// Checks, text by text, where new text would be appended, whether a line end is due first and
// whether the line already stands last. A 0x1A byte counts as the end of the text if it lies near
// enough to the end of the file.
TEST(AppendPointTest, FindsThePointAndAnEarlierTagLine) {
  const std::string line = "TAG";
  struct Case {
    const char* title;
    std::string text;
    std::uint64_t offset;
    bool line_end_due;
    bool ends_with_line;
  };
  const std::string far(300, 'x');
  // In the long file with a mark, the mark has 300 + 2 + 5 = 307 bytes ahead of it and 100 behind,
  // so it is found and becomes the offset. In "a\x1a" + far it lies 301 bytes from the end, so the
  // offset is the file size, 302.
  const Case cases[] = {
      {"empty file", "", 0, false, false},
      {"the line alone", "TAG\r\n", 5, false, true},
      {"the line behind a CR LF", "abc\r\nTAG\r\n", 10, false, true},
      {"the line behind an LF", "abc\nTAG\r\n", 9, false, true},
      {"the line behind a CR", "abc\rTAG\r\n", 9, false, true},
      {"the line ending another line", "abcTAG\r\n", 8, false, false},
      {"the line without its CR LF", "abc\r\nTAG", 8, true, false},
      {"the line with an LF alone", "abc\r\nTAG\n", 9, false, false},
      {"the line ahead of a mark", "abc\r\nTAG\r\n\x1a", 10, false, true},
      {"the line ahead of a mark with bytes behind it", "TAG\r\n\x1azz", 5, false, true},
      {"the line behind the mark does not count", "a\r\n\x1aTAG\r\n", 3, false, false},
      {"a mark in the last 128 bytes of a long file", far + "\r\nTAG\r\n\x1a" + far.substr(0, 100),
       307, false, true},
      {"a mark before the last 128 bytes is not looked for", "a\x1a" + far, 302, true, false},
      {"the line at the end of a long file", far + "\nTAG\r\n", 306, false, true},
      {"text without a line end", "abc", 3, true, false},
      {"a mark as the first byte",
       "\x1a"
       "abc",
       0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::uint64_t start = AppendWindowStart(c.text.size(), line.size());
    // Only the tail is handed over, yet the offset is expected from the start of the file, hence
    // the full size beside it. The start must not exceed the size, or substr throws.
    const AppendPoint point =
        FindAppendPoint(std::string_view(c.text).substr(start), c.text.size(), line);
    EXPECT_EQ(point.offset, c.offset);
    EXPECT_EQ(point.line_end_due, c.line_end_due);
    EXPECT_EQ(point.ends_with_line, c.ends_with_line);
  }
}

}  // namespace
