// The built program run to its end in a scratch directory, standard output redirected: the
// bytes it prints, the bytes of file_id.diz afterwards and the exit status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"
#include "support/redirected_run.h"
#include "support/scratch_dir.h"

namespace {

using namespace std::string_literals;

// How a run ends: the tag line appended and the done message, or the failure message.
enum class Ending { kTagged, kTrapped };

struct RunCase {
  const char* title;
  std::optional<std::string> description;    // file_id.diz before the run, if any
  std::optional<std::string> configuration;  // kelvo.cnf, if any
  Ending ending;
  std::string echoed;  // what is printed between the found line and the last row
  std::string description_after;
  std::vector<std::string> args = {};
  const char* description_name = "file_id.diz";
  const char* configuration_name = "kelvo.cnf";
};

// The successful run: banner, found line, the echoed lines and the tag line, done message.
std::string Tagged(std::string_view echoed) {
  return kBannerRow + kFoundRow + std::string(echoed) + kDoneRow;
}

// Every failure after the banner ends through the trap: its message, exit status 0, and the
// description file as it was (or still missing).
TEST(RunEndToEnd, TagsTheDescriptionFileOrEndsThroughTheTrap) {
  const std::string long_line(100, 'x');
  const std::string too_long = "ok\r\n" + std::string(32767, 'x') + "\r\n";
  const RunCase cases[] = {
      {"ordinary", "Line one\r\nLine two\r\n", "TAG\r\n", Ending::kTagged,
       "Line one\r\nLine two\r\nTAG\r\n", "Line one\r\nLine two\r\nTAG\r\n"},
      {"empty description", ""s, "TAG\r\n", Ending::kTagged, "TAG\r\n", "TAG\r\n"},
      {"last line without a line end gets one ahead of the tag line", "abc"s, "TAG\r\n",
       Ending::kTagged, "abc\r\nTAG\r\n", "abc\r\nTAG\r\n"},
      {"line feeds alone: one line, shown as rows", "a\nb\n"s, "TAG\r\n", Ending::kTagged,
       "a\r\nb\r\n\r\nTAG\r\n", "a\nb\nTAG\r\n"},
      {"end-of-file mark at the end is written over", "abc\r\n\x1a"s, "TAG\r\n", Ending::kTagged,
       "abc\r\nTAG\r\n", "abc\r\nTAG\r\n"},
      {"end-of-file mark inside ends the echo",
       "abc\r\n\x1a"
       "hidden\r\n"s,
       "TAG\r\n", Ending::kTagged, "abc\r\nTAG\r\n", "abc\r\nTAG\r\nen\r\n"},
      {"several configuration lines: only the first", "abc\r\n"s, "TAG\r\nnot this\r\n",
       Ending::kTagged, "abc\r\nTAG\r\n", "abc\r\nTAG\r\n"},
      {"empty first configuration line", "abc\r\n"s, "\r\nTAG\r\n", Ending::kTagged, "abc\r\n\r\n",
       "abc\r\n\r\n"},
      {"configuration without a line end", "abc\r\n"s, "TAG"s, Ending::kTagged, "abc\r\nTAG\r\n",
       "abc\r\nTAG\r\n"},
      {"code page 437 bytes and NUL pass through", "\xC9\xCD\xBB\0\r\n"s, "\xFE tag \xFE"s,
       Ending::kTagged, "\xC9\xCD\xBB\r\n\xFE tag \xFE\r\n",
       "\xC9\xCD\xBB\0\r\n\xFE tag \xFE\r\n"s},
      {"long line is not broken in the stream", long_line + "\r\n", "TAG\r\n", Ending::kTagged,
       long_line + "\r\nTAG\r\n", long_line + "\r\nTAG\r\n"},
      {"arguments are ignored",
       "abc\r\n"s,
       "TAG\r\n",
       Ending::kTagged,
       "abc\r\nTAG\r\n",
       "abc\r\nTAG\r\n",
       {"--help", "-x", "file_id.diz"}},
      {"upper-case names on disk",
       "abc\r\n"s,
       "TAG\r\n",
       Ending::kTagged,
       "abc\r\nTAG\r\n",
       "abc\r\nTAG\r\n",
       {},
       "FILE_ID.DIZ",
       "KELVO.CNF"},
      {"no description file", std::nullopt, "TAG\r\n", Ending::kTrapped, "", ""},
      {"no configuration file", "abc\r\n\x1a"s, std::nullopt, Ending::kTrapped, "abc\r\n",
       "abc\r\n\x1a"s},
      {"empty configuration file", "abc\r\n\x1a"s, ""s, Ending::kTrapped, "abc\r\n",
       "abc\r\n\x1a"s},
      {"configuration holding only an end-of-file mark", "abc"s, "\x1aTAG\r\n"s, Ending::kTrapped,
       "abc\r\n", "abc"s},
      {"line longer than 32,766 bytes", too_long, "TAG\r\n", Ending::kTrapped, "ok\r\n", too_long},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.title);
    ScratchDir dir;
    if (c.description) dir.Write(c.description_name, *c.description);
    if (c.configuration) dir.Write(c.configuration_name, *c.configuration);
    const ProgramResult result = RunProgram(KelvoBinary(), c.args, dir.Path());
    if (c.ending == Ending::kTagged) {
      EXPECT_EQ(result.output, Tagged(c.echoed));
    } else {
      const std::string found = c.description ? kFoundRow : "";
      EXPECT_EQ(result.output, kBannerRow + found + c.echoed + kFailureMessageRow);
    }
    EXPECT_EQ(result.exit_status, 0);
    if (c.description) {
      EXPECT_EQ(dir.Read(c.description_name), c.description_after);
    } else {
      EXPECT_FALSE(dir.Exists("file_id.diz")) << "a missing description file is not created";
      EXPECT_FALSE(dir.Exists("FILE_ID.DIZ"));
    }
  }
}

TEST(RunEndToEnd, TwoRunsAppendTwice) {
  ScratchDir dir;
  dir.Write("file_id.diz", "abc\r\n");
  dir.Write("kelvo.cnf", "TAG\r\n");
  EXPECT_EQ(RunProgram(KelvoBinary(), {}, dir.Path()).output, Tagged("abc\r\nTAG\r\n"));
  EXPECT_EQ(RunProgram(KelvoBinary(), {}, dir.Path()).output, Tagged("abc\r\nTAG\r\nTAG\r\n"));
  EXPECT_EQ(dir.Read("file_id.diz"), "abc\r\nTAG\r\nTAG\r\n");
}

// Standard output a pipe that nobody reads any more, the program starting with a broken pipe's
// signal at its default: the run goes on to its end and tags the file.
TEST(RunEndToEnd, ClosedPipeIsIgnored) {
  ScratchDir dir;
  std::string description;
  for (int i = 0; i < 2000; ++i) description += "Line " + std::to_string(i) + "\r\n";
  dir.Write("file_id.diz", description);
  dir.Write("kelvo.cnf", "TAG\r\n");
  const ProgramResult result = RunProgram(KelvoBinary(), {}, dir.Path(), [] {
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) < 0) _exit(125);
    close(ends[0]);
    close(ends[1]);
    signal(SIGPIPE, SIG_DFL);
  });
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(dir.Read("file_id.diz"), description + "TAG\r\n");
}

}  // namespace
