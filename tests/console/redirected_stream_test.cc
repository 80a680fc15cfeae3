/*
 * Feeds short sequences of texts to a RedirectedStream and compares the exact bytes it appends to
 * a string. The stream carries its column from one Print to the next, so some cases need several
 * prints to reach the column where a text is moved to a new line. Line ends come out as CR LF,
 * while other bytes go through unchanged.
 */
#include "console/redirected_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Print {
  std::string text;
  // When false, the next print goes on from the column reached here.
  bool line_end;
};

TEST(RedirectedStreamTest, Bytes) {
  // 21 bytes leave the column at 22. A 60-byte text would need 21 + 60 = 81 columns, so CR LF
  // comes first; 59 bytes end exactly at 80 and stay.
  const std::string x21(21, 'x');
  const std::string b60(60, 'b');
  const std::string b59(59, 'b');
  const struct {
    const char* title;
    std::vector<Print> prints;
    std::string bytes;
  } cases[] = {
      {"three-byte line", {{"abc", true}}, "abc\r\n"},
      {"empty line", {{"", true}}, "\r\n"},
      {"text without line end", {{"abc", false}}, "abc"},
      {"bytes 10 and 13 each become CR LF", {{"a\nb\rc\r\nd", false}}, "a\r\nb\r\nc\r\n\r\nd"},
      {"control and high bytes pass unchanged",
       {{std::string("\x00\x07\x1b[2J\x0b\x0c\x1c\xc4\xff", 11), false}},
       std::string("\x00\x07\x1b[2J\x0b\x0c\x1c\xc4\xff", 11)},
      {"fit rule at column 22", {{x21, false}, {b60, false}}, x21 + "\r\n" + b60},
      {"59 bytes at column 22 stay", {{x21, false}, {b59, false}}, x21 + b59},
      {"no wrap at 80", {{std::string(100, 'w'), true}}, std::string(100, 'w') + "\r\n"},
      {"a long text from column 1 is not moved",
       {{"", true}, {std::string(90, 'l'), false}},
       "\r\n" + std::string(90, 'l')},
      {"column 1 after a line feed inside a text",
       {{std::string(70, 'a') + "\n", false}, {b60, false}},
       std::string(70, 'a') + "\r\n" + b60},
      {"column 1 after byte 11",
       {{std::string(70, 'a') + "\x0b", false}, {b60, false}},
       std::string(70, 'a') + "\x0b" + b60},
      {"column 1 after byte 12",
       {{std::string(70, 'a') + "\x0c", false}, {b60, false}},
       std::string(70, 'a') + "\x0c" + b60},
      {"tab moves to column 9: 72 more bytes fit, 73 do not",
       {{"\t", false},
        {std::string(72, 'f'), false},
        {"", true},
        {"\t", false},
        {std::string(73, 'g'), false}},
       // (Written with append: GCC 12 at -O3 sees an overlap in "\t" + std::string(72, 'f').)
       std::string("\t").append(72, 'f') + "\r\n\t\r\n" + std::string(73, 'g')},
      {"control bytes count one column each",
       {{std::string(78, 'c') + "\x07\x1c", false}, {"z", false}},
       std::string(78, 'c') + "\x07\x1c\r\nz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // The column must start at 1 in every case, so no stream is shared between cases.
    RedirectedStream stream;
    std::string out;
    for (const Print& print : c.prints) stream.Print(print.text, print.line_end, 80, out);
    EXPECT_EQ(out, c.bytes);
  }
}

}  // namespace
