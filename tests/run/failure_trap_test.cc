// The failure trap's two ways out, run in a child process whose console writes into a pipe: the
// unhandled-failure report for a failure raised before the banner is out, and the trap itself.
// (A second failure while the trap is at work needs a failing close: the tests of the built
// program make one.)
#include "run/failure_trap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>

#include "console/alert_tone.h"
#include "console/terminal_device.h"
#include "console/text_console.h"
#include "run/tag_run.h"
#include "support/child_process.h"
#include "support/redirected_run.h"
#include "support/scratch_dir.h"

namespace {

// Runs `body` in a child, in an empty scratch directory, with the one console, tone, run and
// trap of a process; the console writes to the child's standard output, whose bytes come back,
// and the child ends with the exit status that `body` gives, as the entry point ends the process.
ProgramResult RunTrapInChild(const std::function<int(TextConsole&, TagRun&, FailureTrap&)>& body) {
  const ScratchDir dir;
  return RunInChild([&] {
    if (chdir(dir.Path().c_str()) != 0) return 126;
    TerminalDevice terminal;
    TextConsole console(terminal);
    // A tone that sounds nowhere, and so is never timed.
    AlertTone tone(
        AlertTone::Clock{.now = [] { return AlertTone::TimePoint(); },
                         .wait_until = [](std::condition_variable&, std::unique_lock<std::mutex>&,
                                          AlertTone::TimePoint) {}},
        [](std::uint16_t) { return false; });
    TagRun run(console, tone);
    FailureTrap trap(run, console, tone);
    return body(console, run, trap);
  });
}

TEST(FailureTrapTest, ReportNamesTheTextAndWhereTheFailureWasRaised) {
  const unsigned line = __LINE__ + 1;
  const Failure failure(FailureNumber::kFileNotFound);
  EXPECT_EQ(ReportLine(failure).Text(),
            "File not found in module failure_trap_test.cc at line " + std::to_string(line));
}

TEST(FailureTrapTest, FailureBeforeTheBannerGetsTheReportAndStatus255) {
  const ProgramResult ending = RunTrapInChild([](TextConsole& console, TagRun&, FailureTrap& trap) {
    try {
      console.SetColour(32);
    } catch (const Failure& failure) {
      return trap.HandleFailure(failure);
    }
    return 125;
  });
  EXPECT_EQ(ending.exit_status, kUnhandledExitStatus);
  EXPECT_TRUE(std::regex_match(
      ending.output,
      std::regex("\r\nIllegal function call in module [a-z_]+\\.cc at line [0-9]+\r\n")))
      << ending.output;
}

TEST(FailureTrapTest, FailureAfterTheBannerGetsTheMessageAndStatus0) {
  // The scratch directory holds no file_id.diz: the run fails right after the banner.
  const ProgramResult ending = RunTrapInChild([](TextConsole&, TagRun& run, FailureTrap& trap) {
    try {
      return run.Run();
    } catch (const Failure& failure) {
      return trap.HandleFailure(failure);
    }
  });
  EXPECT_EQ(ending.exit_status, 0);
  EXPECT_EQ(ending.output, kBannerRow + kFailureMessageRow);
}

}  // namespace
