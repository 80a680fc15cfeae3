// The console of a child process: on a pseudo-terminal, read back through the terminal emulator,
// and on a redirected standard output, byte for byte.
#include "console/text_console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "base/text_part.h"
#include "console/terminal_device.h"
#include "support/child_process.h"
#include "support/emulator.h"
#include "support/pty_session.h"

namespace {

using namespace std::string_literals;

// Drives a TextConsole in a child process and judges it by what reaches standard output. Each
// table entry holds operations that RunConsole carries out before it restores the console. One
// test gives the child a pseudo-terminal and compares the emulated screen cell by cell through
// RowShows; the other captures redirected output and compares it as one string. Both look at the
// result only after the child has exited, because text still held back goes out as late as the
// restore.
constexpr TerminalSize kWindow{25, 80};
const std::string kDone = " Added line to end of file. Done!";

// Runs `operations` on the one console of a child process, then restores it. A failure that
// escapes the operations ends the child with status 3.
int RunConsole(const std::function<void(TextConsole&)>& operations) {
  try {
    // Declared ahead of the console that is built on it, so it is destroyed after it.
    TerminalDevice terminal;
    TextConsole console(terminal);
    operations(console);
    // Inside the try block, so a Failure raised by the restore also gives status 3; when the
    // operations throw, the restore is skipped.
    console.RestoreConsole();
  } catch (const Failure&) {
    return 3;
  }
  return 0;
}

// Prints the parts of a line or two, as a line file's reader gives them.
void PrintInParts(TextConsole& console, const std::vector<TextPart>& parts) {
  // Adds no line end of its own: unless a part has ends_line set, as the third value of {"z",
  // true, true} does, the line is still open when this returns.
  for (const TextPart& part : parts) console.PrintTextPart(part);
}

// Asks for a colour and a width that are not offered, which must change nothing.
void RefusedColourAndWidth(TextConsole& console) {
  // The two values lie just outside the range 0 to 31. A refusal has to throw, which skips the
  // PrintText behind it; a colour that was taken would leave "colour taken" in the output and fail
  // the caller's comparison.
  for (const int colour : {32, -1}) {
    try {
      console.SetColour(colour);
      console.PrintText("colour taken");
    } catch (const Failure&) {
    }
  }
  // A try block of its own, so the width is tried whatever became of the colours.
  try {
    console.SetTextWidth(79);
    console.PrintText("width taken");
  } catch (const Failure&) {
  }
}

// A run of characters in one PC colour number.
struct Segment {
  // One code point for each screen cell, because RowShows uses the index into the text as the
  // column.
  std::u32string text;
  int colour;
};
using Row = std::vector<Segment>;

// Takes 21 columns, which leaves 59 of 80 for a message on the same row. On a redirected output
// the same rule is the bytes C4 and AF, their code page 437 codes.
const Row kRule = {{std::u32string(20, U'─'), 9}, {U"»", 15}};

Row RuleRow(std::u32string text) {
  Row row = kRule;
  // The message is expected in colour 7 whatever colour was set before it.
  row.push_back({std::move(text), 7});
  return row;
}

// Turns each char into one code point, which is right for ASCII only; other glyphs are written as
// U"" literals.
std::u32string Wide(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

// Whether `row` of `emulator` shows `segments` from column 1, each character in its colour on
// black (or in the terminal's own colours, colour -1), and nothing after them.
testing::AssertionResult RowShows(const Emulator& emulator, int row, const Row& segments) {
  // The segments are flattened into two sequences of equal length, so one index gives both
  // character and colour. For {"[", 11}, {"File_id.Diz Found", 3}, column 1 is index 0 in colour
  // 11 and column 2 is index 1 in colour 3.
  std::u32string characters;
  std::vector<int> colours;
  for (const Segment& segment : segments) {
    characters += segment.text;
    colours.insert(colours.end(), segment.text.size(), segment.colour);
  }
  for (int column = 1; column <= emulator.Size().columns; ++column) {
    const auto index = static_cast<std::size_t>(column - 1);
    const ShownCell shown = emulator.At(row, column);
    // A cell holding character 0 counts as blank, the same as one holding a space.
    const char32_t got = shown.character == 0 ? U' ' : shown.character;
    // Past the last segment a blank is wanted, so leftover glyphs to the right fail the row, and
    // an empty Row demands a blank one.
    const char32_t want = index < characters.size() ? characters[index] : U' ';
    bool same = got == want;
    // Colours are compared only where a visible character is wanted; a blank matches in any
    // colours.
    if (same && want != U' ') {
      const int colour = colours[index];
      same = colour < 0 ? shown.foreground == -1
                        : shown.foreground == TerminalColourIndex(colour) && shown.background == 0;
    }
    if (!same) {
      return testing::AssertionFailure()
             << "row " << row << " column " << column << " shows U+" << std::hex
             << static_cast<unsigned>(got) << std::dec << " in " << shown.foreground << ", want U+"
             << std::hex << static_cast<unsigned>(want) << std::dec << ": \""
             << emulator.RowText(row) << "\"";
    }
  }
  return testing::AssertionSuccess();
}

TEST(TextConsoleOnTerminal, Cases) {
  std::vector<std::string> many_lines;
  std::vector<Row> last_lines;
  for (int i = 1; i <= 500; ++i) {
    many_lines.push_back("Line " + std::to_string(i) + " " + std::string(60, '='));
    if (i > 500 - 23) last_lines.push_back({{Wide(many_lines.back()), 5}});
  }

  const struct {
    const char* title;
    std::function<void(TextConsole&)> operations;
    int first_row;  // the rows below are shown from this row on; every other row blank
    std::vector<Row> rows;
    int cursor_row;
    int cursor_column;
    bool takes_over;  // the cursor was hidden by the set-up and shown by the restore
    int bells;
  } cases[] = {
      {"the rows of a run; escape bytes show as glyphs",
       [](TextConsole& console) {
         console.ClearScreen();
         console.SetTextMode();
         console.SetTextWidth(80);
         console.PrintRuleMessage(" Kelvo");
         console.SetColour(11);
         console.PrintText("[");
         console.SetColour(3);
         console.PrintText("File_id.Diz Found");
         console.SetColour(11);
         console.PrintLine("]");
         console.SetColour(5);
         // The escape byte must take a cell as an arrow and leave the colour alone, while the bell
         // byte takes no cell and accounts for the one bell expected.
         console.PrintLine("\x1b[31mno escape\x07");
         RefusedColourAndWidth(console);
         console.PrintLine("still magenta");
         console.PrintRuleMessage(kDone);
       },
       1,
       {RuleRow(U" Kelvo"),
        {{U"[", 11}, {U"File_id.Diz Found", 3}, {U"]", 11}},
        {{U"←[31mno escape", 5}},
        {{U"still magenta", 5}},
        RuleRow(Wide(kDone))},
       6,
       1,
       true,
       1},
      {"a rule message whose text does not fit takes the next row for it, in light grey",
       [](TextConsole& console) {
         console.SetColour(5);
         // 21 columns of rule and 60 of text make 81, one more than the row has, so the text moves
         // down. The colour 5 set before is not brought back: "after" is expected in 7 too.
         console.PrintRuleMessage(std::string(60, 'x'));
         console.PrintText("after");
       },
       1,
       {kRule, {{std::u32string(60, U'x'), 7}}, {{U"after", 7}}},
       3,
       6,
       true,
       0},
      {"the set-up on an 80-column screen keeps what is shown",
       [](TextConsole& console) {
         console.PrintText("kept");
         console.SetTextMode();
         console.SetTextWidth(80);
       },
       1,
       {{{U"kept", 7}}},
       1,
       5,
       true,
       0},
      {"the report follows the drawn rows in light grey",
       [](TextConsole& console) {
         console.ClearScreen();
         console.SetColour(4);
         console.PrintLine("File_id.Diz or Kelvo.Cnf not found!");
         // The cursor stands at the start of row 2, so the leading line end leaves that row blank
         // and puts the report on row 3.
         console.WriteReport("\r\nFile not found in \x1b[2Jx.cc\r\n");
       },
       1,
       {{{U"File_id.Diz or Kelvo.Cnf not found!", 4}}, {}, {{U"File not found in ←[2Jx.cc", 7}}},
       4,
       1,
       true,
       0},
      {"a report before any other use is legible plain text",
       [](TextConsole& console) {
         // Goes past the console straight to the terminal and puts the cursor on row 5. The report
         // then starts on row 6, which shows that the console neither cleared the screen nor moved
         // the cursor home.
         if (write(STDOUT_FILENO, "\x1b[5;1H", 6) != 6) return;
         console.WriteReport(
             "\r\nDevice fault in \x1b[2J\x9b"
             "1m.cc\r\n");
       },
       6,
       {{{U"Device fault in ←[2J¢1m.cc", -1}}},
       7,
       1,
       false,
       0},
      {"a line in parts is shown once its last part has come, and only then",
       [](TextConsole& console) {
         console.SetColour(5);
         console.PrintText("abc");
         // 3 columns of "abc" and 80 of "y" exceed the row, so the line starts on row 2 and fills
         // it. The "\n" after the full row leads to row 3 without a blank row between.
         PrintInParts(console, {{std::string(80, 'y')}, {"\n", false}, {"z", true, true}});
         // No part ends this line, so the PrintText that follows discards it and "end" stands
         // alone on row 4.
         PrintInParts(console, {{"dropped"}});
         console.PrintText("end");
       },
       1,
       {{{U"abc", 5}}, {{std::u32string(80, U'y'), 5}}, {{U"z", 5}}, {{U"end", 5}}},
       4,
       4,
       true,
       0},
      {"more than the buffer holds arrives whole",
       [&many_lines](TextConsole& console) {
         console.ClearScreen();
         console.SetColour(5);
         for (const std::string& line : many_lines) console.PrintLine(line);
       },
       1, last_lines, 24, 1, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    PtySession session([&c] { return RunConsole(c.operations); }, kWindow);
    // Reads the terminal until the child has exited; the exit status and the screen are final only
    // then. A failure here ends the whole test, not just this case.
    ASSERT_TRUE(session.FeedUntilExit());
    EXPECT_EQ(session.ExitStatus(), 0);
    const Emulator& screen = session.Screen();
    for (int row = 1; row <= kWindow.rows; ++row) {
      // Above first_row the difference is negative and wraps to a huge index, so the test for row
      // >= first_row comes first. With first_row 6, row 6 takes rows[0] and row 5 must be blank.
      const auto index = static_cast<std::size_t>(row - c.first_row);
      EXPECT_TRUE(RowShows(screen, row,
                           row >= c.first_row && index < c.rows.size() ? c.rows[index] : Row{}));
    }
    EXPECT_EQ(screen.CursorRow(), c.cursor_row);
    EXPECT_EQ(screen.CursorColumn(), c.cursor_column);
    EXPECT_TRUE(screen.CursorVisible());
    // A console that took the terminal over shows the cursor exactly once, at the restore; one
    // that only wrote a report must not touch it.
    EXPECT_EQ(screen.CursorShows(), c.takes_over ? 1 : 0);
    EXPECT_EQ(screen.Bells(), c.bells);
    // The terminal's local modes, echo and line input among them, must be as they were before the
    // child ran.
    EXPECT_EQ(session.Settings().c_lflag, session.InitialSettings().c_lflag);
  }
}

TEST(TextConsoleRedirected, WritesOnlyThePrintedText) {
  const std::string report("\r\nFile not found in x.cc\x1b[31m\x00\r\n", 27);
  const std::string rule = std::string(20, '\xc4') + '\xaf';
  const struct {
    const char* title;
    std::function<void(TextConsole&)> operations;
    std::string output;
  } cases[] = {
      {"the screen set-up and the colours write nothing",
       [](TextConsole& console) {
         console.ClearScreen();
         console.SetTextMode();
         console.SetTextWidth(80);
         console.PrintRuleMessage(kDone);
         console.SetColour(5);
         console.PrintLine("abc");
         RefusedColourAndWidth(console);
         // Has no line end, and the expected output shows that the restore adds none.
         console.PrintText("tag");
       },
       rule + kDone + "\r\nabc\r\ntag"},
      {"a rule message whose text does not fit",
       [](TextConsole& console) { console.PrintRuleMessage(std::string(60, 'x')); },
       rule + "\r\n" + std::string(60, 'x') + "\r\n"},
      {"nothing goes out before a flush",
       [](TextConsole& console) {
         console.PrintLine("abc");
         // Written past the console's buffer, so it lands ahead of "abc" only if PrintLine has
         // held its text back. The "d" after the flush goes out without another one.
         if (write(STDOUT_FILENO, "|", 1) != 1) return;
         console.Flush();
         console.PrintText("d");
       },
       "|abc\r\nd"},
      {"the report goes out exactly, after the printed text",
       [&report](TextConsole& console) {
         console.PrintLine("seen");
         console.WriteReport(report);
         console.PrintText(console.KeysAndScreenAreTerminals() ? "terminals" : "none");
       },
       "seen\r\n" + report + "none"},
      {"more than the buffer holds arrives whole",
       [](TextConsole& console) {
         // A different letter for each line makes a lost, repeated or swapped block show. Lines
         // far wider than 80 gain no line breaks.
         for (int i = 0; i < 3; ++i)
           console.PrintLine(std::string(10000, static_cast<char>('a' + i)));
       },
       std::string(10000, 'a') + "\r\n" + std::string(10000, 'b') + "\r\n" +
           std::string(10000, 'c') + "\r\n"},
      {"a restore without any use writes nothing", [](TextConsole&) {}, ""},
      {"a line in parts is written as PrintLine writes it whole",
       [](TextConsole& console) {
         console.PrintLine("before");
         // Each "\n" or "\r" inside the line comes out as a CR LF, three in all here, while the
         // tab and the escape byte pass unchanged. The empty last part adds nothing but the
         // closing line end.
         PrintInParts(console, {{"ab"},
                                {"\n\n", false},
                                {"\r", false},
                                {"cd"},
                                {"\t", false},
                                {"\x1b[0m"},
                                {"", true, true}});
         PrintInParts(console, {{"x", true, true}});
       },
       "before\r\nab\r\n\r\n\r\ncd\t\x1b[0m\r\nx\r\n"},
      {"a line in parts that starts behind other text is moved by the fit rule",
       [](TextConsole& console) {
         console.PrintText("abc");
         // 3 + 40 would fit in 80 columns, but 3 + 40 + 39 is 82, so the place of the first part
         // depends on a part that comes later.
         PrintInParts(console, {{std::string(40, 'y')}, {std::string(39, 'z'), true, true}});
         console.PrintText("abc");
         // 3 + 77 is exactly 80, which still fits, so this line stays behind "abc".
         PrintInParts(console, {{std::string(77, 'w'), true, true}});
       },
       "abc\r\n" + std::string(40, 'y') + std::string(39, 'z') + "\r\nabc" + std::string(77, 'w') +
           "\r\n"},
      {"whole lines are written as they stand, or line by line behind other text",
       [](TextConsole& console) {
         const std::string bytes = "a\tb" + std::string(76, 'd') + "\r\n\r\n\x0b" + "c\r\n";
         const TextPart lines{
             .text = bytes, .plain = false, .ends_line = true, .whole_lines = true};
         console.PrintTextPart(lines);
         // Leaves the output in the middle of a row. The same block, written unchanged the first
         // time, now needs a CR LF ahead of it, as its first line does not fit behind "xyz".
         console.PrintText("xyz");
         console.PrintTextPart(lines);
       },
       "a\tb" + std::string(76, 'd') +
           "\r\n\r\n\x0b"
           "c\r\nxyz\r\na\tb" +
           std::string(76, 'd') +
           "\r\n\r\n\x0b"
           "c\r\n"},
      {"a line whose last part does not come is dropped by whatever comes next",
       [](TextConsole& console) {
         // The unfinished line is dropped entirely, although it is long and has a line end inside.
         // The lines below are cut off in turn by a flush and by the restore in RunConsole.
         PrintInParts(console, {{"kept", true, true}, {std::string(20000, 'h')}, {"\n", false}});
         console.SetColour(4);
         console.PrintLine("message");
         PrintInParts(console, {{"\f", false}, {"half"}});
         console.Flush();
         PrintInParts(console, {{"at the end"}});
       },
       "kept\r\nmessage\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const ProgramResult result = RunInChild([&c] { return RunConsole(c.operations); });
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, c.output);
  }
}

// A write to a pipe whose reader has gone fails and is passed over; the process lives on.
TEST(TextConsoleRedirected, ClosedPipeIsPassedOver) {
  // Status 2 marks a failed set-up, apart from the 3 of an escaped Failure. SIGPIPE ends a process
  // by default, so status 0 shows that neither the signal nor a Failure stopped the child.
  const ProgramResult result = RunInChild([] {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return 2;
    dup2(pipe_fds[1], STDOUT_FILENO);
    // Closes the only reading end, so writes to standard output fail from here on; descriptor 1
    // keeps the writing end open after the next close.
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return RunConsole([](TextConsole& console) {
      console.PrintLine("first");
      console.PrintLine(std::string(100000, 'p'));
      console.Flush();
      console.PrintLine("after");
    });
  });
  EXPECT_EQ(result.exit_status, 0);
}

}  // namespace
