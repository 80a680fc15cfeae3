// The failure trap's two ways out, run in a child process whose console writes into a pipe: the
// unhandled-failure report for a failure raised before the banner is out, and the trap itself.
// (A second failure while the trap is at work needs a failing close: the tests of the built
// program make one.)
#include "run/failure_trap.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <regex>
#include <string>

#include "console/alert_tone.h"
#include "console/text_console.h"
#include "run/tag_run.h"
#include "support/redirected_run.h"
#include "support/scratch_dir.h"

namespace {

struct Ending {
  std::string output;
  int exit_status;
};

// Runs `body` in a child, in an empty scratch directory, with the one console, tone, run and
// trap of a process; the console writes into a pipe whose bytes come back.
Ending RunInChild(const std::function<void(TextConsole&, TagRun&, FailureTrap&)>& body) {
  ScratchDir dir;
  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    if (chdir(dir.Path().c_str()) != 0) _exit(126);
    TextConsole console(pipe_fds[1]);
    // A tone whose timing ends at once and that sounds nowhere.
    AlertTone tone(AlertTone::Clock{
                       .now = [] { return AlertTone::TimePoint(); },
                       .sleep_until = [](std::stop_token, AlertTone::TimePoint) { return false; }},
                   [](std::uint16_t) {});
    TagRun run(console, tone);
    FailureTrap trap(run, console, tone);
    body(console, run, trap);
    _exit(125);  // the trap never returns
  }
  close(pipe_fds[1]);
  Ending ending{"", -1};
  char buffer[4096];
  for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (got > 0) ending.output.append(buffer, static_cast<std::size_t>(got));
    if (got < 0 && errno != EINTR) break;
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ending.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ending;
}

TEST(FailureTrapTest, ReportNamesTheTextAndWhereTheFailureWasRaised) {
  const unsigned line = __LINE__ + 1;
  const Failure failure(FailureNumber::kFileNotFound);
  EXPECT_EQ(UnhandledReportText(failure),
            "File not found in module failure_trap_test.cc at line " + std::to_string(line));
}

TEST(FailureTrapTest, FailureBeforeTheBannerGetsTheReportAndStatus255) {
  const Ending ending = RunInChild([](TextConsole& console, TagRun&, FailureTrap& trap) {
    try {
      console.SetColour(32);
    } catch (const Failure& failure) {
      trap.HandleFailure(failure);
    }
  });
  EXPECT_EQ(ending.exit_status, 255);
  EXPECT_TRUE(std::regex_match(
      ending.output,
      std::regex("\r\nIllegal function call in module [a-z_]+\\.cc at line [0-9]+\r\n")))
      << ending.output;
}

TEST(FailureTrapTest, FailureAfterTheBannerGetsTheMessageAndStatus0) {
  // The scratch directory holds no file_id.diz: the run fails right after the banner.
  const Ending ending = RunInChild([](TextConsole&, TagRun& run, FailureTrap& trap) {
    try {
      run.Run();
    } catch (const Failure& failure) {
      trap.HandleFailure(failure);
    }
  });
  EXPECT_EQ(ending.exit_status, 0);
  EXPECT_EQ(ending.output, kBannerRow + kFailureMessageRow);
}

}  // namespace
