// The operating-system pieces that keep a run safe from its surroundings: closed standard streams
// taken up at start, the appender's lock against a second appender, and the ending signals held
// off while a line goes into the file.
#include "files/os_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/process_signals.h"
#include "files/line_appender.h"
#include "files/start_up.h"
#include "support/child_process.h"
#include "support/line_files.h"
#include "support/refused_lock.h"

namespace {

using OsFileTest = InTempDir;

TEST_F(OsFileTest, ClosedStandardStreamsAreTakenUpBeforeAnyFileIsOpened) {
  struct stat null_device;
  ASSERT_EQ(stat("/dev/null", &null_device), 0);
  WriteBytes("file_id.diz", "abc\r\n");
  const struct {
    const char* title;
    std::vector<int> closed;
    bool without_dev_null;  // in a root directory that has no /dev/null
  } table[] = {
      {"standard input", {0}, false},  {"standard output", {1}, false},
      {"standard error", {2}, false},  {"output and error", {1, 2}, false},
      {"all three", {0, 1, 2}, false}, {"all three, no /dev/null", {0, 1, 2}, true},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.title);
    if (row.without_dev_null && geteuid() != 0) GTEST_SKIP() << "chroot needs root";
    // Exit status: 0 when all is well, else the first thing found wrong.
    const auto body = [&] {
      if (row.without_dev_null && chroot(".") != 0) return 10;
      for (const int stream : row.closed) close(stream);
      OpenMissingStandardStreams();
      for (int stream = 0; stream <= 2; ++stream) {
        struct stat status;
        if (fstat(stream, &status) != 0) return 20 + stream;
        const bool was_closed =
            std::find(row.closed.begin(), row.closed.end(), stream) != row.closed.end();
        const bool on_null = S_ISCHR(status.st_mode) && status.st_rdev == null_device.st_rdev;
        if (was_closed && !(row.without_dev_null ? S_ISFIFO(status.st_mode) : on_null)) {
          return 30 + stream;
        }
      }
      // Standard input is at its end, and an output put on a pipe refuses a write at once, so
      // that no amount of output can fill the pipe and hold the program up.
      signal(SIGPIPE, SIG_IGN);
      char byte;
      if (read(STDIN_FILENO, &byte, 1) != 0) return 40;
      const std::string block(256 * 1024, 'x');
      for (const int stream : row.closed) {
        if (stream == STDIN_FILENO) continue;
        const ssize_t written = write(stream, block.data(), block.size());
        if (written != (row.without_dev_null ? -1 : static_cast<ssize_t>(block.size()))) {
          return 50 + stream;
        }
      }
      const int file = open("file_id.diz", O_RDONLY);
      if (file <= 2) return 60;
      return 0;
    };
    const int outcome = RunInChild(body).exit_status;
    EXPECT_EQ(outcome, 0);
  }
}

TEST_F(OsFileTest, LockWaitsForTheHolderUpToTheBound) {
  WriteBytes("file_id.diz", "abc\r\n");
  const int holder = open("file_id.diz", O_RDWR);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  OsFile file = OsFile::OpenForUpdate("file_id.diz");
  EXPECT_EQ(FailureOf([&] { file.Lock(std::chrono::milliseconds(100)); }),
            FailureNumber::kPermissionDenied);
  AfterRefusedLock([holder] { flock(holder, LOCK_UN); });
  EXPECT_EQ(FailureOf([&] { file.Lock(std::chrono::seconds(60)); }), kNoFailure);
  // Now the file's lock is this one's: the former holder cannot have it back.
  EXPECT_NE(flock(holder, LOCK_EX | LOCK_NB), 0);
  file.Close();
  EXPECT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  close(holder);
}

TEST_F(OsFileTest, AppenderHoldsTheLockFromOpenUntilClose) {
  WriteBytes("file_id.diz", "abc\r\n");
  const int other = open("file_id.diz", O_RDONLY);
  LineAppender appender;
  appender.Open("file_id.diz");
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  appender.WriteLine(Pattern(1000));
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  appender.Close();
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
}

TEST_F(OsFileTest, EndingSignalsWaitWhileTheLineIsWritten) {
  const std::string before = "abc\r\n";
  const std::string text = Pattern(2000);
  const struct {
    const char* title;
    std::string text;
    std::size_t file_size_limit;  // 0: none
    bool survives_until_close;    // whether SIGTERM raised after WriteLine waits for Close
    std::string after;
  } table[] = {
      // A short line waits in the buffer: no byte written yet, nothing is held off.
      {"nothing written yet", "T", 0, false, before},
      {"all but the line end written", text, 0, true, before + text + "\r\n"},
      // The failed write puts the file back and lets the signals through before it raises.
      {"write failed", text, before.size() + 100, false, before},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.title);
    WriteBytes("file_id.diz", before);
    // The child reports on its standard output that it lived on past the signal.
    const ProgramResult outcome = RunInChild([&] {
      signal(SIGXFSZ, SIG_IGN);
      if (row.file_size_limit > 0) {
        const rlimit limit{row.file_size_limit, row.file_size_limit};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      LineAppender appender;
      appender.Open("file_id.diz");
      const std::optional<FailureNumber> failure = FailureOf([&] { appender.WriteLine(row.text); });
      raise(SIGTERM);
      if (write(STDOUT_FILENO, "s", 1) != 1) return 1;
      appender.Close();
      return failure == kNoFailure ? 2 : 3;
    });
    EXPECT_EQ(outcome.exit_status, 128 + SIGTERM);
    EXPECT_EQ(outcome.output, row.survives_until_close ? "s" : "");
    EXPECT_EQ(ReadBytes("file_id.diz"), row.after);
  }
}

TEST_F(OsFileTest, SignalsBlockedBeforeTheHoldStayBlockedAfterIt) {
  const int outcome = RunInChild([] {
                        sigset_t blocked;
                        sigemptyset(&blocked);
                        sigaddset(&blocked, SIGUSR2);
                        sigprocmask(SIG_BLOCK, &blocked, nullptr);
                        HoldEndingSignals();
                        ReleaseEndingSignals();
                        raise(SIGUSR2);
                        return 0;
                      }).exit_status;
  EXPECT_EQ(outcome, 0);
}

}  // namespace
