// The screen cases: operations on a screen and what its rows and cursor must be afterwards. The
// model tests check the screen against them, and the renderer tests check that a terminal
// emulator fed with the renderer's output shows the same screen.
#ifndef KELVO_TESTS_CONSOLE_SCREEN_CASES_H_
#define KELVO_TESTS_CONSOLE_SCREEN_CASES_H_

#include <functional>
#include <string>
#include <vector>

#include "console/screen.h"

// One case: a fresh screen of the given rows goes through the operations, then its glyphs and
// cursor are compared with the last three fields. Colours are not part of a case.
struct ScreenCase {
  const char* title;
  int rows;  // of the screen
  std::function<void(Screen&)> operations;
  // The glyph bytes of the rows from the top, trailing blanks left out; every further row is blank.
  std::vector<std::string> shown;
  int cursor_row;
  // Counted from 1. The value 81 means that column 80 has been filled and the move to the next row
  // is still pending.
  int cursor_column;
};

// Takes the byte first and the count second, the reverse of the std::string constructor. The count
// must not be negative, since the cast would turn it into a huge size.
inline std::string Repeat(char byte, int count) {
  return std::string(static_cast<std::size_t>(count), byte);
}

// The alphabet repeats every 26 bytes, so a shifted or lost byte shows up in a comparison. A
// shorter result is a prefix of a longer one: Letters(100).substr(80) is what remains after a full
// row and starts with 'c', as 80 % 26 is 2.
inline std::string Letters(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

// Printing uses the rows above the bottom one: 1 to 24 on a 25-row screen, 1 to 3 on a 4-row
// screen. Expected cursor rows and scroll counts below follow from that.
inline std::vector<ScreenCase> ScreenCases() {
  return {
      {"clear screen after text everywhere",
       25,
       [](Screen& s) {
         // 30 full lines scroll the screen and leave text in rows 1 to 23; byte 11 then homes the
         // cursor, so the clear has to blank rows below the cursor as well.
         for (int i = 0; i < 30; ++i) s.PrintLine(Letters(80));
         s.PrintText(
             "\x0b"
             "top");
         s.ClearScreen();
       },
       {},
       1,
       1},
      {"width 80 on an 80-column screen changes nothing",
       25,
       [](Screen& s) {
         s.PrintText("kept");
         s.SetTextWidth(80);
       },
       {"kept"},
       1,
       5},
      {"100-byte line wraps after 80 and ends on the row below",
       25,
       [](Screen& s) { s.PrintLine(Letters(100)); },
       {Letters(80), Letters(100).substr(80)},
       3,
       1},
      {"80-byte line leaves no empty row",
       25,
       [](Screen& s) {
         // The 80th byte leaves the cursor at column 81 without changing rows, so the line end
         // makes the single move to row 2.
         s.PrintLine(Letters(80));
         s.PrintText("next");
       },
       {Letters(80), "next"},
       2,
       5},
      {"fit rule: 60 bytes at column 22 take the next row",
       25,
       [](Screen& s) {
         // 21 + 60 is 81, one column too many, so the text moves as a whole and ends at column 61
         // of row 2.
         s.PrintText(Repeat('x', 21));
         s.PrintText(Letters(60));
       },
       {Repeat('x', 21), Letters(60)},
       2,
       61},
      {"fit rule: 59 bytes at column 22 fill the row",
       25,
       [](Screen& s) {
         // 21 + 59 is exactly 80, so the text stays and the cursor waits at column 81.
         s.PrintText(Repeat('x', 21));
         s.PrintText(Letters(59));
       },
       {Repeat('x', 21) + Letters(59)},
       1,
       81},
      {"fit rule: a long text from column 1 is not moved",
       25,
       [](Screen& s) {
         // The empty line puts the cursor at column 1 of row 2. Moving 90 bytes down would not
         // make them fit, so they wrap after 80 and the last 10 end at column 11.
         s.PrintLine("");
         s.PrintText(Letters(90));
       },
       {"", Letters(80), Letters(90).substr(80)},
       3,
       11},
      {"fit rule: an empty text at column 81 stays",
       25,
       [](Screen& s) {
         s.PrintText(Letters(80));
         s.PrintText("");
       },
       {Letters(80)},
       1,
       81},
      {"fit rule: any text at column 81 takes a line end first",
       25,
       [](Screen& s) {
         s.PrintText(Letters(80));
         s.PrintText("z");
       },
       {Letters(80), "z"},
       2,
       2},
      {"tab in column 1 places eight spaces",
       25,
       [](Screen& s) { s.PrintText("\tx"); },
       {"        x"},
       1,
       10},
      {"tab in column 75 fills the row",
       25,
       [](Screen& s) {
         // 74 bytes lead to column 75, and the tab stops at the row's end after six blanks,
         // leaving column 81. PlaceGlyph then puts the n on row 2 without a further text being
         // printed.
         s.PrintText(Repeat('t', 74) + "\t");
         s.PlaceGlyph('n');
       },
       {Repeat('t', 74), "n"},
       2,
       2},
      {"tab in column 81 takes a new line, then eight spaces",
       25,
       [](Screen& s) { s.PrintText(Letters(80) + "\tx"); },
       {Letters(80), "        x"},
       2,
       10},
      {"tab in column 9 places eight spaces",
       25,
       [](Screen& s) { s.PrintText("12345678\tx"); },
       {"12345678        x"},
       1,
       18},
      {"byte 10 inside a text starts the next row",
       25,
       [](Screen& s) { s.PrintText("abc\ndef"); },
       {"abc", "def"},
       2,
       4},
      {"byte 13 then 10 leave an empty row",
       25,
       [](Screen& s) { s.PrintText("abc\r\ndef"); },
       {"abc", "", "def"},
       3,
       4},
      {"byte 12 blanks the screen and homes the cursor",
       25,
       [](Screen& s) {
         s.PrintLine("gone");
         s.PrintText("also gone\fnew");
       },
       {"new"},
       1,
       4},
      {"byte 11 homes the cursor without clearing",
       25,
       [](Screen& s) {
         // The X replaces the a, while the rest of the row stays.
         s.PrintLine("abc");
         s.PrintText("\x0bX");
       },
       {"Xbc"},
       1,
       2},
      {"control-range glyph bytes show and advance",
       25,
       [](Screen& s) {
         // Bytes 7, 9 to 13 and 28 to 31 are missing here because the screen acts on them instead
         // of showing them. The 22 bytes listed lead to column 23.
         s.PrintText(
             "\x01\x02\x03\x04\x05\x06\x08\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b"
             "\x7f");
       },
       {"\x01\x02\x03\x04\x05\x06\x08\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x7f"},
       1,
       23},
      {"high bytes show as glyphs",
       25,
       [](Screen& s) {
         std::string high;
         // The 128 high bytes are split into 80 and 48 so that the first text fills row 1 and the
         // second starts row 2, ending at column 49.
         for (int b = 128; b < 208; ++b) high += static_cast<char>(b);
         s.PrintText(high);
         high.clear();
         for (int b = 208; b < 256; ++b) high += static_cast<char>(b);
         s.PrintText(high);
       },
       {[] {
          std::string r;
          for (int b = 128; b < 208; ++b) r += static_cast<char>(b);
          return r;
        }(),
        [] {
          std::string r;
          for (int b = 208; b < 256; ++b) r += static_cast<char>(b);
          return r;
        }()},
       2,
       49},
      {"bell shows nothing and keeps the cursor",
       25,
       [](Screen& s) { s.PrintText("a\ab"); },
       {"ab"},
       1,
       3},
      {"empty print line leaves an empty row",
       25,
       [](Screen& s) {
         s.PrintLine("");
         s.PrintText("x");
       },
       {"", "x"},
       2,
       2},
      {"scrolling keeps the last texts and a blank bottom row", 25,
       [](Screen& s) {
         for (int i = 1; i <= 30; ++i) s.PrintLine("line " + std::to_string(i));
       },
       [] {
         std::vector<std::string> rows;
         for (int i = 8; i <= 30; ++i) rows.push_back("line " + std::to_string(i));
         return rows;
       }(),
       24, 1},
      {"cursor right from column 80 takes the next row",
       4,
       [](Screen& s) {
         // From column 80 the first byte 28 goes to column 1 of row 2 and the second to column 2,
         // where the x lands.
         s.PrintText(Repeat('r', 79) +
                     "\x1c\x1c"
                     "x");
       },
       {Repeat('r', 79), " x"},
       2,
       3},
      {"cursor right and down on the last printing row never scroll",
       4,
       [](Screen& s) { s.PrintText("\x1f\x1f\x1f\x1f" + Repeat('d', 80) + "\x1c\x1c"); },
       {"", "", Repeat('d', 80)},
       3,
       81},
      {"cursor left from column 1 goes to column 80 of the row above",
       4,
       [](Screen& s) {
         // The line feed leads to row 2, column 1, and byte 29 steps back to row 1, column 80.
         s.PrintText(
             "\n\x1d"
             "y");
       },
       {Repeat(' ', 79) + "y"},
       1,
       81},
      {"cursor left from column 81 goes to column 80",
       4,
       [](Screen& s) { s.PrintText(Repeat('l', 80) + "\x1dL"); },
       {Repeat('l', 79) + "L"},
       1,
       81},
      {"cursor left and up on row 1 stay",
       4,
       [](Screen& s) {
         s.PrintText(
             "\x1d\x1e"
             "u");
       },
       {"u"},
       1,
       2},
      {"cursor up keeps the column",
       4,
       [](Screen& s) {
         // The cursor is at column 3 of row 2 when byte 30 moves it up, so the X lands behind
         // "ab".
         s.PrintText(
             "ab\ncd\x1e"
             "X");
       },
       {"abX", "cd"},
       1,
       4},
      {"small screen scrolls its printing area",
       4,
       [](Screen& s) {
         // Rows 1 to 3 take the text. The line feeds after row3, row4 and row5 scroll once each,
         // which leaves row4, row5 and a blank row 3.
         for (int i = 1; i <= 5; ++i) s.PrintText("row" + std::to_string(i) + "\n");
       },
       {"row4", "row5"},
       3,
       1},
      {"40 columns: switch clears, rows wrap at 40",
       25,
       [](Screen& s) {
         s.PrintText("before");
         // Changing the width blanks the screen, so "before" must not appear in the expected rows.
         s.SetTextWidth(40);
         s.PrintLine(Letters(50));
       },
       {Letters(40), Letters(50).substr(40)},
       3,
       1},
      {"restore from 40 columns clears and homes",
       25,
       [](Screen& s) {
         // Restore has to bring back width 80 here, and that change clears the screen; at width 80
         // it has nothing to change, as the next case shows.
         s.SetTextWidth(40);
         s.PrintLine("forty");
         s.Restore();
       },
       {},
       1,
       1},
      {"restore at 80 columns keeps everything",
       25,
       [](Screen& s) {
         s.PrintLine("stays");
         s.Restore();
       },
       {"stays"},
       2,
       1},
  };
}

#endif  // KELVO_TESTS_CONSOLE_SCREEN_CASES_H_
