// The built program against real faults of the file system and the kernel: each failure after
// the banner ends through the trap with exit status 0 and leaves file_id.diz (or what its name
// points to) byte for byte as it was; a failure while the trap is at work gets the report.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>

#include "run/failure_trap.h"
#include "support/child_process.h"
#include "support/privileges.h"
#include "support/program_copy.h"
#include "support/redirected_run.h"
#include "support/scratch_dir.h"
#include "support/tmpfs.h"

namespace {

const std::string kDescription = "First line\r\nSecond line\r\n";
const std::string kEchoed = kBannerRow + kFoundRow + kDescription;

TEST(RunFaults, NamesThatAreNoRegularFileAreRefusedWithoutBlocking) {
  struct Case {
    const char* title;
    std::function<void(const ScratchDir&)> make;
    std::string printed;
  } cases[] = {
      {"directory",
       [](const ScratchDir& d) { std::filesystem::create_directory(d.Path() / "file_id.diz"); },
       kBannerRow},
      {"FIFO",
       [](const ScratchDir& d) { ASSERT_EQ(mkfifo((d.Path() / "file_id.diz").c_str(), 0644), 0); },
       kBannerRow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ScratchDir dir;
    dir.Write("kelvo.cnf", "TAG\r\n");
    c.make(dir);
    const ProgramResult result = RunProgram(KelvoBinary(), {}, dir.Path());
    EXPECT_EQ(result.output, c.printed + kFailureMessageRow);
    EXPECT_EQ(result.exit_status, 0);
  }
}

// Writes the description file and the configuration file into dir.
void WriteTheFiles(const ScratchDir& dir) {
  dir.Write("file_id.diz", kDescription);
  dir.Write("kelvo.cnf", "TAG\r\n");
}

// A write of the tag line that the system refuses ends through the trap and leaves the file as
// it was.
TEST(RunFaults, RefusedWriteLeavesTheFileAsItWas) {
  struct Case {
    const char* title;
    // Writes the two files into dir so that the tag line cannot be written, mounting a tmpfs of
    // its own on dir where it needs one; gives why that cannot be done here, or "".
    std::function<std::string(const ScratchDir& dir, std::optional<Tmpfs>& disk)> prepare;
    std::function<void()> before_exec;
    std::string printed;  // between the echo of the description and the failure message
  } cases[] = {
      {"file size limit",
       [](const ScratchDir& dir, std::optional<Tmpfs>&) {
         WriteTheFiles(dir);
         return std::string();
       },
       [] {
         signal(SIGXFSZ, SIG_IGN);
         const rlimit limit{kDescription.size() + 2, kDescription.size() + 2};
         setrlimit(RLIMIT_FSIZE, &limit);
       },
       "TAG\r\n"},
      {"read-only file for an unprivileged user",
       [](const ScratchDir& dir, std::optional<Tmpfs>&) {
         if (std::string why = WhyRefused(kBecomeNobody); !why.empty()) return why;
         WriteTheFiles(dir);
         std::filesystem::permissions(dir.Path(), std::filesystem::perms(0777));
         std::filesystem::permissions(dir.Path() / "file_id.diz", std::filesystem::perms(0444));
         return std::string();
       },
       [] {
         if (BecomeNobody() != 0) _exit(125);
       },
       ""},
      {"read-only file system",
       [](const ScratchDir& dir, std::optional<Tmpfs>& disk) {
         disk.emplace(dir.Path(), "size=64k");
         if (!disk->Mounted()) return disk->WhyNot();
         WriteTheFiles(dir);
         EXPECT_TRUE(disk->MakeReadOnly());
         return std::string();
       },
       {},
       ""},
  };
  // A copy that the unprivileged user can reach, for every case alike.
  const ProgramCopy program(KelvoBinary());
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ScratchDir dir;
    std::optional<Tmpfs> disk;
    if (const std::string why = c.prepare(dir, disk); !why.empty()) {
      skipped += std::string(" ") + c.title + ": " + why + ";";
      continue;
    }
    const ProgramResult result = RunProgram(program.Path(), {}, dir.Path(), c.before_exec);
    EXPECT_EQ(result.output, kEchoed + c.printed + kFailureMessageRow);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(dir.Read("file_id.diz"), kDescription);
  }
  if (!skipped.empty()) GTEST_SKIP() << "not here:" << skipped;
}

TEST(RunFaults, FullDiskLeavesTheFileAsItWas) {
  ScratchDir dir;
  Tmpfs tmpfs(dir.Path(), "size=8k");
  if (!tmpfs.Mounted()) GTEST_SKIP() << tmpfs.WhyNot();
  // Two blocks of 4,096 bytes: one for the configuration file, one filled by the description.
  dir.Write("kelvo.cnf", "TAG\r\n");
  std::string description;
  while (description.size() < 4090) description += "123456789\n";
  description += "12345\n";
  dir.Write("file_id.diz", description);
  const ProgramResult result = RunProgram(KelvoBinary(), {}, dir.Path());
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_TRUE(result.output.ends_with("TAG\r\n" + kFailureMessageRow)) << result.output;
  EXPECT_EQ(dir.Read("file_id.diz"), description);
}

TEST(RunFaults, FailureWhileTheTrapIsAtWorkIsReported) {
  ScratchDir dir;
  dir.Write("file_id.diz", kDescription);  // no kelvo.cnf: the trap closes the appender
  const ProgramResult result = RunProgram(KelvoBinary(), {}, dir.Path(), [] {
    setenv("LD_PRELOAD", CLOSE_FAULT_SHIM, 1);
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
  });
  EXPECT_EQ(result.exit_status, kUnhandledExitStatus);
  ASSERT_TRUE(result.output.starts_with(kEchoed + kFailureMessageRow)) << result.output;
  const std::string report = result.output.substr(kEchoed.size() + kFailureMessageRow.size());
  EXPECT_TRUE(std::regex_match(
      report, std::regex("\r\nDevice I/O error in module [a-z_]+\\.cc at line [0-9]+\r\n")))
      << report;
  EXPECT_EQ(dir.Read("file_id.diz"), kDescription);
}

}  // namespace
