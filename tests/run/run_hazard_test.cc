// The built program in a hostile field: closed and shared standard streams, links of every kind
// under either name, a FIFO swapped in while it runs, a directory it may not list, runs side by
// side on one file and SIGTERM while the tag line is written. Each run must end within a bound,
// and every file must afterwards be byte for byte as before, or exactly tagged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "files/line_appender.h"
#include "support/child_process.h"
#include "support/privileges.h"
#include "support/program_copy.h"
#include "support/redirected_run.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// No file of a run may grow beyond this, so that a run that reads back its own output cannot fill
// the disk before the bound ends it.
constexpr rlim_t kFileSizeLimit = 16 << 20;

// Many lines, more than the 16 KiB that the redirected output holds before it writes.
std::string LongDescription() {
  std::string text;
  for (int i = 0; text.size() < 17 * 1024; ++i) text += "Line " + std::to_string(i) + "\r\n";
  return text;
}

std::string Tagged(const std::string& echoed) { return kBannerRow + kFoundRow + echoed + kDoneRow; }

// Standard output onto the file at path, opened with flags.
void OutputTo(const fs::path& path, int flags) {
  const int fd = open(path.c_str(), flags, 0644);
  if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(124);
  close(fd);
}

void DropToNobody() {
  if (BecomeNobody() != 0) _exit(125);
}

// Runs the program (the one under test unless another is given) in directory, with in_child run
// in the child before the program starts. A run still going after the harness's bound is killed,
// which shows as a wrong exit status.
ProgramResult RunBounded(const fs::path& directory, const std::function<void()>& in_child = {},
                         const fs::path& program = KelvoBinary()) {
  return RunProgram(program, {}, directory, [&] {
    const rlimit file_size{kFileSizeLimit, kFileSizeLimit};
    setrlimit(RLIMIT_FSIZE, &file_size);
    if (in_child) in_child();
  });
}

// Runs the program with shim preloaded, told what to do by the environment variable setting.
ProgramResult RunWithShim(const fs::path& directory, const char* shim, const char* setting,
                          const char* value) {
  return RunBounded(directory, [=] {
    setenv("LD_PRELOAD", shim, 1);
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    setenv(setting, value, 1);
  });
}

ProgramResult RunWithShim(const fs::path& directory, const char* mode) {
  return RunWithShim(directory, TAG_WRITE_SHIM, "KELVO_TAG_WRITE_SHIM", mode);
}

std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether actual holds exactly the bytes expected; where not, the lengths and the first offset
// that differs, not the bytes themselves, which may be megabytes.
testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  const auto differ = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  const auto at = static_cast<std::size_t>(differ.first - actual.begin());
  return testing::AssertionFailure()
         << actual.size() << " bytes where " << expected.size() << " were expected, the first "
         << "difference at offset " << at << ": \"" << actual.substr(at, 40) << "\" for \""
         << expected.substr(at, 40) << "\"";
}

bool WaitForFile(const fs::path& path) {
  for (int i = 0; i < 6000; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(RunHazards, StreamsAndTreesThatWouldLeakOrHang) {
  const std::string description = LongDescription();
  const std::string echoed = kBannerRow + kFoundRow + description;
  const std::string secret = "root:secret:19000::::::\r\n";
  struct Fixture {
    ScratchDir dir;        // where the program runs
    ScratchDir elsewhere;  // outside the tree: files the program must never touch
    fs::path In(const char* name) const { return dir.Path() / name; }
    fs::path Outside(const char* name) const { return elsewhere.Path() / name; }
  };
  struct FileAfter {
    std::function<fs::path(const Fixture&)> path;
    std::string bytes;
  };
  const auto in = [](const char* name) { return [name](const Fixture& f) { return f.In(name); }; };
  const auto outside = [](const char* name) {
    return [name](const Fixture& f) { return f.Outside(name); };
  };
  const auto link_in = [](const char* name, fs::path target) {
    return [name, target](const Fixture& f) {
      fs::remove(f.In(name));
      fs::create_symlink(target, f.In(name));
    };
  };
  const auto link_outside = [](const char* name) {
    return [name](const Fixture& f) {
      fs::remove(f.In(name));
      fs::create_symlink(f.Outside("victim"), f.In(name));
    };
  };
  // What a row needs beyond an ordinary user: reading /proc/kmsg is root's alone, and the program
  // runs as another user from a copy that user can reach.
  enum class Needs { kNothing, kRoot, kAnotherUser };
  const struct {
    const char* title;
    Needs needs;
    bool with_configuration;
    std::function<void(const Fixture&)> make;
    std::function<void(const Fixture&)> in_child;
    std::string printed;  // on the standard output that the test reads
    std::vector<FileAfter> after;
  } table[] = {
      {"standard output closed, no kelvo.cnf",
       Needs::kNothing,
       false,
       {},
       [](const Fixture&) { close(STDOUT_FILENO); },
       "",
       {{in("file_id.diz"), description}}},
      {"standard output closed",
       Needs::kNothing,
       true,
       {},
       [](const Fixture&) { close(STDOUT_FILENO); },
       "",
       {{in("file_id.diz"), description + "TAG\r\n"}}},
      {"output appended to file_id.diz itself",
       Needs::kNothing,
       true,
       {},
       [](const Fixture& f) { OutputTo(f.In("file_id.diz"), O_WRONLY | O_APPEND); },
       "",
       {{in("file_id.diz"), description + kBannerRow + kFailureMessageRow}}},
      {"file_id.diz a link to the output, output to a log",
       Needs::kNothing,
       true,
       link_in("file_id.diz", "/proc/self/fd/1"),
       [](const Fixture& f) { OutputTo(f.Outside("log"), O_WRONLY | O_CREAT | O_TRUNC); },
       "",
       {{outside("log"), kBannerRow + kFailureMessageRow}}},
      {"file_id.diz a link to an outside file",
       Needs::kNothing,
       true,
       link_outside("file_id.diz"),
       {},
       kBannerRow + kFailureMessageRow,
       {{outside("victim"), secret}}},
      {"kelvo.cnf a link to an outside file",
       Needs::kNothing,
       true,
       link_outside("kelvo.cnf"),
       {},
       echoed + kFailureMessageRow,
       {{in("file_id.diz"), description}, {outside("victim"), secret}}},
      {"file_id.diz a link to /dev/zero",
       Needs::kNothing,
       true,
       link_in("file_id.diz", "/dev/zero"),
       {},
       kBannerRow + kFailureMessageRow,
       {}},
      {"kelvo.cnf a link to /dev/zero",
       Needs::kNothing,
       true,
       link_in("kelvo.cnf", "/dev/zero"),
       {},
       echoed + kFailureMessageRow,
       {{in("file_id.diz"), description}}},
      {"file_id.diz a link to /proc/kmsg",
       Needs::kRoot,
       true,
       link_in("file_id.diz", "/proc/kmsg"),
       {},
       kBannerRow + kFailureMessageRow,
       {}},
      {"kelvo.cnf a link to /proc/kmsg",
       Needs::kRoot,
       true,
       link_in("kelvo.cnf", "/proc/kmsg"),
       {},
       echoed + kFailureMessageRow,
       {{in("file_id.diz"), description}}},
      {"file_id.diz a hard link to an outside file",
       Needs::kNothing,
       true,
       [](const Fixture& f) {
         fs::remove(f.In("file_id.diz"));
         fs::create_hard_link(f.Outside("victim"), f.In("file_id.diz"));
       },
       {},
       kBannerRow + kFoundRow + secret + kFailureMessageRow,
       {{outside("victim"), secret}}},
      {"directory that nobody may list, only search",
       Needs::kAnotherUser,
       true,
       [](const Fixture& f) {
         fs::permissions(f.In("file_id.diz"), fs::perms(0666));
         fs::permissions(f.dir.Path(), fs::perms(0711));
       },
       [](const Fixture&) { DropToNobody(); },
       Tagged(description + "TAG\r\n"),
       {{in("file_id.diz"), description + "TAG\r\n"}}},
  };
  const std::string no_other_user = WhyRefused(kBecomeNobody);
  const ProgramCopy copy(KelvoBinary());
  for (const auto& row : table) {
    SCOPED_TRACE(row.title);
    if (row.needs == Needs::kRoot && geteuid() != 0) continue;
    if (row.needs == Needs::kAnotherUser && !no_other_user.empty()) continue;
    Fixture fixture;
    fixture.dir.Write("file_id.diz", description);
    if (row.with_configuration) fixture.dir.Write("kelvo.cnf", "TAG\r\n");
    fixture.elsewhere.Write("victim", secret);
    if (row.make) row.make(fixture);
    const ProgramResult result = RunBounded(
        fixture.dir.Path(),
        [&] {
          if (row.in_child) row.in_child(fixture);
        },
        row.needs == Needs::kAnotherUser ? copy.Path() : KelvoBinary());
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(SameBytes(result.output, row.printed));
    for (const FileAfter& file : row.after) {
      const fs::path path = file.path(fixture);
      SCOPED_TRACE(path.filename().string());
      EXPECT_TRUE(SameBytes(FileBytes(path), file.bytes));
    }
    if (row.with_configuration && !fs::is_symlink(fixture.In("kelvo.cnf"))) {
      EXPECT_TRUE(SameBytes(fixture.dir.Read("kelvo.cnf"), "TAG\r\n"));
    }
  }
  // The rows that ran have passed or failed; the test counts as skipped when one could not run.
  if (!no_other_user.empty()) GTEST_SKIP() << "the rows as another user not run: " << no_other_user;
}

TEST(RunHazards, FifoSwappedInWhileTheProgramRuns) {
  ScratchDir dir;
  const std::string description = "abc\r\n";
  dir.Write("file_id.diz", description);
  dir.Write("kelvo.cnf", "TAG\r\n");
  ASSERT_EQ(mkfifo((dir.Path() / "swap").c_str(), 0644), 0);
  // The regular file and the FIFO trade names as fast as they can, all through the runs.
  std::jthread swapper([&](std::stop_token stop) {
    const std::string a = (dir.Path() / "file_id.diz").string();
    const std::string b = (dir.Path() / "swap").string();
    while (!stop.stop_requested()) {
      renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    }
  });
  // The text of the regular file as it grows by one tag line with each run that succeeds.
  std::string text = description;
  for (int run = 0; run < 100; ++run) {
    SCOPED_TRACE(run);
    const ProgramResult result = RunBounded(dir.Path());
    ASSERT_EQ(result.exit_status, 0);
    // Tagged, or the FIFO refused by the reader, or by the appender after the echo.
    if (result.output == Tagged(text + "TAG\r\n")) {
      text += "TAG\r\n";
    } else {
      ASSERT_TRUE(result.output == kBannerRow + kFailureMessageRow ||
                  result.output == kBannerRow + kFoundRow + text + kFailureMessageRow)
          << result.output.substr(0, 200);
    }
  }
  swapper.request_stop();
  swapper.join();
  EXPECT_TRUE(
      SameBytes(dir.Read(fs::is_regular_file(dir.Path() / "swap") ? "swap" : "file_id.diz"), text));
  EXPECT_GT(text.size(), description.size()) << "no run was tagged";
}

TEST(RunHazards, TenRunsSideBySideAddTenWholeLines) {
  // Each run sees its own kelvo.cnf, bound over the shared one in a mount namespace of its own.
  if (const std::string why = WhyRefused(kPrivateMountNamespace); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir;
  ScratchDir tags;
  const std::string description = "Original line\r\n\x1a";
  dir.Write("file_id.diz", description);
  dir.Write("kelvo.cnf", "");
  // Tags short and long, around the 512-byte buffer, each of a letter of its own.
  const std::size_t lengths[] = {1, 9, 80, 511, 512, 513, 1500, 4096, 12000, 30000};
  std::vector<std::string> tag_lines;
  for (std::size_t i = 0; i < std::size(lengths); ++i) {
    tag_lines.push_back(std::string(lengths[i], static_cast<char>('A' + i)));
    tags.Write(std::to_string(i), tag_lines.back() + "\r\n");
  }
  std::vector<std::future<ProgramResult>> runs;
  for (std::size_t i = 0; i < tag_lines.size(); ++i) {
    const std::string source = (tags.Path() / std::to_string(i)).string();
    runs.push_back(std::async(std::launch::async, [&dir, source] {
      return RunBounded(dir.Path(), [&source] {
        if (EnterPrivateMountNamespace() != 0 ||
            mount(source.c_str(), "kelvo.cnf", nullptr, MS_BIND, nullptr) != 0) {
          _exit(123);
        }
      });
    }));
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    const ProgramResult result = runs[i].get();
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(result.output.starts_with(kBannerRow + kFoundRow + "Original line\r\n"));
    EXPECT_TRUE(result.output.ends_with(tag_lines[i] + "\r\n" + kDoneRow));
  }
  // The original text, the mark written over once, then every tag line whole, in some order.
  const std::string after = dir.Read("file_id.diz");
  ASSERT_TRUE(after.starts_with("Original line\r\n"));
  std::vector<std::string> found;
  std::string_view rest =
      std::string_view(after).substr(std::string_view("Original line\r\n").size());
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    ASSERT_NE(end, std::string_view::npos) << "a line without its line end";
    found.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end + 2);
  }
  // Each line as its letter and length, sorted, so that a failure prints no tens of kilobytes.
  const auto summary = [](const std::vector<std::string>& lines) {
    std::vector<std::string> shown;
    for (const std::string& line : lines) {
      shown.push_back(line.substr(0, 1) + " x" + std::to_string(line.size()) +
                      (line == std::string(line.size(), line[0]) ? "" : " garbled"));
    }
    std::sort(shown.begin(), shown.end());
    return shown;
  };
  EXPECT_EQ(summary(found), summary(tag_lines));
}

TEST(RunHazards, RunThatHoldsItsFilePastTheBoundMakesTheOtherFail) {
  ScratchDir dir;
  const std::string description = "abc\r\n";
  dir.Write("file_id.diz", description);
  dir.Write("kelvo.cnf", "FIRST\r\n");
  std::future<ProgramResult> holder =
      std::async(std::launch::async, [&] { return RunWithShim(dir.Path(), "hold"); });
  ASSERT_TRUE(WaitForFile(dir.Path() / "holding"));
  // The other run's clock runs fast: its lock wait passes in a thirtieth of the time.
  constexpr int kClockSpeed = 30;
  const auto start = std::chrono::steady_clock::now();
  const ProgramResult other = RunWithShim(dir.Path(), CLOCK_SPEED_SHIM, "KELVO_CLOCK_SPEED",
                                          std::to_string(kClockSpeed).c_str());
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(other.exit_status, 0);
  EXPECT_TRUE(SameBytes(other.output, kBannerRow + kFoundRow + description + kFailureMessageRow));
  EXPECT_TRUE(SameBytes(dir.Read("file_id.diz"), description));
  // It gave up only after waiting its bound, by its clock.
  EXPECT_GE(waited * kClockSpeed, LineAppender::kLockWait);
  dir.Write("release", "");
  const ProgramResult first = holder.get();
  EXPECT_EQ(first.exit_status, 0);
  EXPECT_TRUE(SameBytes(first.output, Tagged(description + "FIRST\r\n")));
  EXPECT_TRUE(SameBytes(dir.Read("file_id.diz"), description + "FIRST\r\n"));
}

TEST(RunHazards, SigtermWhileTheTagLineIsWrittenLeavesAWholeLine) {
  const std::string description = "abc\r\n";
  const struct {
    const char* title;
    std::string tag;
  } table[] = {
      {"short tag, written at Close", "TAG"},
      {"long tag, written in WriteLine", std::string(30000, 'T')},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.title);
    ScratchDir dir;
    dir.Write("file_id.diz", description);
    dir.Write("kelvo.cnf", row.tag + "\r\n");
    const ProgramResult result = RunWithShim(dir.Path(), "sigterm");
    EXPECT_EQ(result.exit_status, 128 + SIGTERM);
    // What was printed before the signal, if anything.
    const std::string undisturbed = kBannerRow + kFoundRow + description + row.tag + "\r\n";
    EXPECT_TRUE(undisturbed.starts_with(result.output)) << result.output.size();
    EXPECT_TRUE(SameBytes(dir.Read("file_id.diz"), description + row.tag + "\r\n"));
  }
}

}  // namespace
