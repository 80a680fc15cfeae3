// The built program on a pseudo-terminal of 80 by 25, its output read back through a terminal
// emulator: the rows of a run, the failure trap, the unhandled-failure report and its key wait,
// and a Ctrl-C typed while it echoes. Then once through tmux, a terminal program of its own.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "run/failure_trap.h"
#include "support/child_process.h"
#include "support/emulator.h"
#include "support/pty_session.h"
#include "support/scratch_dir.h"

namespace {

using namespace std::string_literals;

constexpr TerminalSize kWindow{25, 80};
constexpr std::string_view kPrompt = "Press any key to return to system";

// A run of characters (UTF-8) in one PC colour number.
struct Segment {
  std::string text;
  int colour;
};
using Row = std::vector<Segment>;

std::string Repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

Row RuleRow(const std::string& text) { return {{Repeat("─", 20), 9}, {"»", 15}, {text, 7}}; }
Row Magenta(const std::string& text) { return {{text, 5}}; }

const Row kBannerRow = RuleRow(" Kelvo v1.1 (10/29/95) by Vantor!");
const Row kFoundRow = {{"[", 11}, {"File_id.Diz Found", 3}, {"]", 11}};
const Row kDoneRow = RuleRow(" Added line to end of file. Done!");
const Row kMessageRow = {{"File_id.Diz or Kelvo.Cnf not found!", 4}};

std::u32string Decode(std::string_view utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t code = length == 1 ? lead : static_cast<char32_t>(lead & (0x7F >> length));
    for (std::size_t k = 1; k < static_cast<std::size_t>(length); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    }
    out += code;
    i += static_cast<std::size_t>(length);
  }
  return out;
}

std::string Dump(const Emulator& emulator) {
  std::string dump;
  for (int row = 1; row <= emulator.Size().rows; ++row) {
    dump += "\n  " + std::to_string(row) + "|" + emulator.RowText(row);
  }
  return dump;
}

// Whether the program under test is kelvo.exe run by Wine (scripts/test-windows says so). Wine's
// console draws the cells that the program fills with the console's own calls, and it shows its
// default colours, light grey on black, as the terminal's default colours; everything else must
// be as on Linux.
constexpr int kLightGreyColour = 7;
bool UnderWineConsole() { return std::getenv("KELVO_UNDER_WINE") != nullptr; }

// Whether the emulator shows `rows` from the top, every later row blank, each glyph in its
// colour and every cell on black, with the cursor shown in column 1 of `cursor_row`.
testing::AssertionResult ShowsRows(const Emulator& emulator, const std::vector<Row>& rows,
                                   int cursor_row) {
  std::ostringstream faults;
  for (int row = 1; row <= emulator.Size().rows; ++row) {
    std::u32string characters;
    std::vector<int> colours;
    if (row <= static_cast<int>(rows.size())) {
      for (const Segment& segment : rows[static_cast<std::size_t>(row - 1)]) {
        const std::u32string part = Decode(segment.text);
        characters += part;
        colours.insert(colours.end(), part.size(), segment.colour);
      }
    }
    for (int column = 1; column <= emulator.Size().columns; ++column) {
      const auto index = static_cast<std::size_t>(column - 1);
      const char32_t want = index < characters.size() ? characters[index] : U' ';
      const ShownCell shown = emulator.At(row, column);
      const char32_t got = shown.character == 0 ? U' ' : shown.character;
      const bool black = shown.background == 0 || (UnderWineConsole() && shown.background == -1);
      bool same = got == want && black && !shown.blink && !shown.bold && !shown.other_attributes;
      if (want != U' ') {
        const int foreground = TerminalColourIndex(colours[index]);
        same = same && (shown.foreground == foreground ||
                        (UnderWineConsole() && shown.foreground == -1 &&
                         foreground == TerminalColourIndex(kLightGreyColour)));
      }
      if (!same) {
        faults << "\n  row " << row << " column " << column << ": shows U+" << std::hex
               << static_cast<unsigned>(got) << std::dec << " fg " << shown.foreground << " bg "
               << shown.background << ", want U+" << std::hex << static_cast<unsigned>(want)
               << std::dec;
        if (want != U' ') faults << " in colour " << colours[index];
        break;  // one fault a row is enough to see what went wrong
      }
    }
  }
  if (!emulator.CursorVisible()) faults << "\n  cursor hidden";
  if (emulator.CursorRow() != cursor_row || emulator.CursorColumn() != 1) {
    faults << "\n  cursor at " << emulator.CursorRow() << "," << emulator.CursorColumn()
           << ", want " << cursor_row << ",1";
  }
  if (faults.str().empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << faults.str() << "\n screen:" << Dump(emulator);
}

int RowShowing(const Emulator& emulator, std::string_view text) {
  for (int row = 1; row <= emulator.Size().rows; ++row) {
    if (emulator.RowText(row).find(text) != std::string::npos) return row;
  }
  return 0;
}

// The terminal's local modes, which the program changes while it runs, are as they were before.
void ExpectSettingsPutBack(const PtySession& session) {
  EXPECT_EQ(session.Settings().c_lflag, session.InitialSettings().c_lflag);
}

// How a run ends: the tag line appended and the done message, without a bell; or the failure
// trap's message and one bell, the description file as it was (or still missing).
enum class Ending { kTagged, kTrapped };

TEST(RunOnTerminal, ShowsTheRowsOfARunOrOfTheFailureTrap) {
  const std::string digits = Repeat("0123456789", 10);
  std::string thirty_lines;
  std::vector<Row> last_of_thirty;
  for (int i = 1; i <= 30; ++i) {
    const std::string line = "Line " + std::to_string(100 + i);
    thirty_lines += line + "\r\n";
    if (i >= 10) last_of_thirty.push_back(Magenta(line));
  }
  last_of_thirty.push_back(Magenta("TAG"));
  last_of_thirty.push_back(kDoneRow);
  const std::string two_lines = "Line one\r\nLine two\r\n\x1a"s;
  const std::vector<Row> two_lines_trapped = {kBannerRow, kFoundRow, Magenta("Line one"),
                                              Magenta("Line two"), kMessageRow};

  const struct {
    const char* title;
    std::optional<std::string> description;    // file_id.diz, if any
    std::optional<std::string> configuration;  // kelvo.cnf, if any
    Ending ending;
    std::vector<Row> rows;  // from row 1; every row below them blank
    int cursor_row;         // the cursor stands in column 1
  } cases[] = {
      {"a few lines",
       "Line one\r\nLine two\r\n",
       "TAG\r\n",
       Ending::kTagged,
       {kBannerRow, kFoundRow, Magenta("Line one"), Magenta("Line two"), Magenta("TAG"), kDoneRow},
       7},
      {"empty description",
       "",
       "TAG\r\n",
       Ending::kTagged,
       {kBannerRow, kFoundRow, Magenta("TAG"), kDoneRow},
       5},
      {"line feeds alone start rows",
       "a\nb\n",
       "TAG\r\n",
       Ending::kTagged,
       {kBannerRow, kFoundRow, Magenta("a"), Magenta("b"), Magenta(""), Magenta("TAG"), kDoneRow},
       8},
      {"code page 437 glyphs",
       "\xC9\xCD\xBB \x01\x18\x84\xE1\xFE\r\n",
       "\xAE tag \xAF\r\n",
       Ending::kTagged,
       {kBannerRow, kFoundRow, Magenta("╔═╗ ☺↑äß■"), Magenta("« tag »"), kDoneRow},
       6},
      {"escape bytes show as glyphs and do nothing",
       "\x1b[2J\x1b[31mred\r\n\x1b]0;title\x1b\\\x1b"
       "c\r\n\x9b"
       "2J\x1b[?25l\r\n",
       "TAG\r\n",
       Ending::kTagged,
       {kBannerRow, kFoundRow, Magenta("←[2J←[31mred"), Magenta("←]0;title←\\←c"),
        Magenta("¢2J←[?25l"), Magenta("TAG"), kDoneRow},
       8},
      {"long lines wrap, a line of 80 leaves no empty row",
       digits + "\r\n" + std::string(80, 'b') + "\r\n",
       std::string(85, 'T') + "\r\n",
       Ending::kTagged,
       {kBannerRow, kFoundRow, Magenta(digits.substr(0, 80)), Magenta(digits.substr(80)),
        Magenta(std::string(80, 'b')), Magenta(std::string(80, 'T')), Magenta("TTTTT"), kDoneRow},
       9},
      {"more lines than the screen: the last texts above the cursor row", thirty_lines, "TAG\r\n",
       Ending::kTagged, last_of_thirty, 24},
      {"no file_id.diz", std::nullopt, "TAG\r\n", Ending::kTrapped, {kBannerRow, kMessageRow}, 3},
      {"no kelvo.cnf", two_lines, std::nullopt, Ending::kTrapped, two_lines_trapped, 6},
      {"empty kelvo.cnf", two_lines, "", Ending::kTrapped, two_lines_trapped, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ScratchDir dir;
    if (c.description) dir.Write("file_id.diz", *c.description);
    if (c.configuration) dir.Write("kelvo.cnf", *c.configuration);
    PtySession session(KelvoBinary(), dir.Path(), kWindow);
    ASSERT_TRUE(session.FeedUntilExit()) << Dump(session.Screen());
    EXPECT_EQ(session.ExitStatus(), 0);
    EXPECT_TRUE(ShowsRows(session.Screen(), c.rows, c.cursor_row));
    ExpectSettingsPutBack(session);
    if (c.ending == Ending::kTagged) {
      EXPECT_EQ(session.Screen().Bells(), 0);
      const std::string tag = c.configuration->substr(0, c.configuration->find('\r'));
      EXPECT_EQ(dir.Read("file_id.diz"), *c.description + tag + "\r\n");
    } else {
      // Wine's console keeps the bell to itself: none reaches the terminal.
      EXPECT_EQ(session.Screen().Bells(), UnderWineConsole() ? 0 : 1);
      if (c.description) {
        EXPECT_EQ(dir.Read("file_id.diz"), *c.description);
      } else {
        EXPECT_FALSE(dir.Exists("file_id.diz"));
      }
    }
  }
}

// A failure of the orderly end after the trap: closing the appender fails, so the report follows
// the failure message.
PtyOptions CloseFails(bool input_from_null) {
  return {input_from_null,
          {{"LD_PRELOAD", CLOSE_FAULT_SHIM}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}}};
}

const std::vector<Row> kRowsBeforeReport = {kBannerRow, kFoundRow, Magenta("Line one"),
                                            Magenta("Line two"), kMessageRow};
const std::regex kReportText("Device I/O error in module [a-z_]+\\.cc at line [1-9][0-9]*");

// The report shows legibly in light grey, an empty row between it and the message, and
// `rows_after` follow it.
void ExpectReportBelowTheMessage(const PtySession& session, const std::vector<Row>& rows_after,
                                 int cursor_row) {
  const std::string report = session.Screen().RowText(7);
  EXPECT_TRUE(std::regex_match(report, kReportText)) << Dump(session.Screen());
  std::vector<Row> rows = kRowsBeforeReport;
  rows.push_back({});
  rows.push_back({{report, 7}});
  rows.insert(rows.end(), rows_after.begin(), rows_after.end());
  EXPECT_TRUE(ShowsRows(session.Screen(), rows, cursor_row));
}

// With a keyboard the report waits for one key, and only a key typed once the program reads
// single keys counts (those typed before are thrown away); without one it does not wait.
TEST(RunOnTerminal, UnhandledFailureReportWaitsForAKeyOnlyWithAKeyboard) {
  const struct {
    const char* title;
    bool keyboard;
    std::vector<Row> rows_after;  // below the report
    int cursor_row;
  } cases[] = {
      // The prompt after an empty row, and a line end after the key.
      {"keyboard", true, {{}, {{std::string(kPrompt), 7}}}, 10},
      {"standard input from /dev/null", false, {}, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ScratchDir dir;
    dir.Write("file_id.diz", "Line one\r\nLine two\r\n");
    PtySession session(KelvoBinary(), dir.Path(), kWindow, CloseFails(!c.keyboard));
    if (c.keyboard) {
      ASSERT_TRUE(session.FeedUntil([](const Emulator& screen) {
        return RowShowing(screen, kPrompt) != 0;
      })) << Dump(session.Screen());
      ASSERT_TRUE(session.FeedUntil([&](const Emulator&) { return session.ReadsSingleKeys(); }))
          << "the program never waited for a key";
      EXPECT_FALSE(session.Ended());
      session.Type("k");
      ASSERT_TRUE(session.FeedUntilExit()) << "a key press did not end the wait";
    } else {
      ASSERT_TRUE(session.FeedUntilExit())
          << "waited although standard input is no terminal" << Dump(session.Screen());
    }
    EXPECT_EQ(session.ExitStatus(), kUnhandledExitStatus);
    ExpectReportBelowTheMessage(session, c.rows_after, c.cursor_row);
    ExpectSettingsPutBack(session);
    EXPECT_EQ(dir.Read("file_id.diz"), "Line one\r\nLine two\r\n");
  }
}

TEST(RunOnTerminal, CtrlCWhileEchoingChangesNothing) {
  constexpr int kLines = 5000;
  std::string description;
  std::vector<std::string> all_rows = {Repeat("─", 20) + "» Kelvo v1.1 (10/29/95) by Vantor!",
                                       "[File_id.Diz Found]"};
  for (int i = 1; i <= kLines; ++i) {
    // Indented, as descriptions often are: a stray character on the blanks where a line starts
    // would stay, since only the line's own text is drawn there.
    const std::string line = "  Echo line " + std::to_string(i) + " of a long description";
    description += line + "\r\n";
    all_rows.push_back(line);
  }
  all_rows.push_back("TAG");
  all_rows.push_back(Repeat("─", 20) + "» Added line to end of file. Done!");
  ScratchDir dir;
  dir.Write("file_id.diz", description);
  dir.Write("kelvo.cnf", "TAG\r\n");
  PtySession session(KelvoBinary(), dir.Path(), kWindow);
  // The found line is out and the echo under way; the program now waits for the terminal to
  // take the rest of its output.
  ASSERT_TRUE(session.FeedUntil([](const Emulator& screen) {
    return RowShowing(screen, "File_id.Diz Found") != 0 || RowShowing(screen, "Echo line") != 0;
  }));
  ASSERT_FALSE(session.Ended());
  session.Type("\x03");
  ASSERT_TRUE(session.FeedUntilExit()) << Dump(session.Screen());
  EXPECT_EQ(session.ExitStatus(), 0);
  EXPECT_EQ(dir.Read("file_id.diz"), description + "TAG\r\n");

  // Nothing on its way to the screen was lost and no "^C" came among it: what scrolled off and
  // what is shown are every row of the run in order. Wine's console draws its window afresh
  // instead of scrolling the terminal, so under Wine only the rows shown at the end are compared.
  constexpr int kPrintingRows = 23;
  std::vector<std::string> seen;
  if (!UnderWineConsole()) seen = session.Screen().ScrolledOff();
  for (int row = 1; row <= kPrintingRows; ++row) seen.push_back(session.Screen().RowText(row));
  const auto wanted = UnderWineConsole() ? all_rows.end() - kPrintingRows : all_rows.begin();
  const auto [first_wrong, first_wanted] =
      std::mismatch(seen.begin(), seen.end(), wanted, all_rows.end());
  EXPECT_TRUE(first_wrong == seen.end() && first_wanted == all_rows.end())
      << "row " << (first_wrong - seen.begin()) << " of the run shows \""
      << (first_wrong == seen.end() ? "" : *first_wrong) << "\", want \""
      << (first_wanted == all_rows.end() ? "" : *first_wanted) << "\"";
  EXPECT_EQ(RowShowing(session.Screen(), "^C"), 0);
  EXPECT_EQ(session.Screen().RowText(24), "");
  EXPECT_EQ(session.Screen().RowText(25), "");
  ExpectSettingsPutBack(session);
}

// The tmux found on the search path, if any.
std::optional<std::filesystem::path> FindTmux() {
  const char* path = std::getenv("PATH");
  std::stringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string directory; std::getline(directories, directory, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(directory) / "tmux";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// A tmux server of the test's own, on a private socket, killed when the test ends.
class TmuxServer {
 public:
  TmuxServer(std::filesystem::path tmux, std::filesystem::path home)
      : tmux_(std::move(tmux)),
        home_(std::move(home)),
        socket_("kelvo-test-" + std::to_string(getpid())) {}
  ~TmuxServer() { Run({"kill-server"}); }
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  ProgramResult Run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-L", socket_, "-f", "/dev/null"});
    return RunProgram(tmux_, args, home_);
  }

 private:
  std::filesystem::path tmux_;
  std::filesystem::path home_;
  std::string socket_;
};

TEST(RunInTmux, APersonAtTheTerminalSeesTheRun) {
  const std::optional<std::filesystem::path> tmux = FindTmux();
  if (!tmux) GTEST_SKIP() << "tmux is not installed (scripts/install-deps installs it)";
  ScratchDir dir;
  dir.Write("file_id.diz", "Line one\r\n\xC9\xCD\xBB\r\n");
  dir.Write("kelvo.cnf", "TAG\r\n");
  ScratchDir home;
  TmuxServer server(*tmux, home.Path());
  // The pane outlives the program, which leaves its exit status behind; `cat` then waits for
  // keys that never come, so that the screen stays as the program left it.
  const std::string status_file = (home.Path() / "status").string();
  const ProgramResult started =
      server.Run({"new-session", "-d", "-x", "80", "-y", "25", "-c", dir.Path().string(), "sh",
                  "-c", "\"$0\"; echo $? >\"$1.part\" && mv \"$1.part\" \"$1\"; exec cat",
                  KelvoBinary().string(), status_file});
  ASSERT_EQ(started.exit_status, 0) << started.output;

  const std::string done = Repeat("─", 20) + "» Added line to end of file. Done!";
  std::vector<std::string> rows;
  const auto deadline = std::chrono::steady_clock::now() + PtySession::kBound;
  for (;;) {
    std::stringstream captured(server.Run({"capture-pane", "-p"}).output);
    rows.clear();
    for (std::string row; std::getline(captured, row);) rows.push_back(row);
    if (home.Exists("status") && rows.size() >= 6 && rows[5] == done) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the done message never showed";
    // Each look starts a tmux client; a short pause leaves the machine to the program.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(home.Read("status"), "0\n");
  EXPECT_EQ(server.Run({"display-message", "-p", "#{pane_width}x#{pane_height}"}).output,
            "80x25\n");
  const std::vector<std::string> want = {
      Repeat("─", 20) + "» Kelvo v1.1 (10/29/95) by Vantor!",
      "[File_id.Diz Found]",
      "Line one",
      "╔═╗",
      "TAG",
      done,
  };
  rows.resize(want.size());
  EXPECT_EQ(rows, want);
  EXPECT_EQ(dir.Read("file_id.diz"), "Line one\r\n\xC9\xCD\xBB\r\nTAG\r\n");
}

}  // namespace
