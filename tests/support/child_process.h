// ChildProcess: a forked child of the test process that runs a function of the test, and the two
// ways the tests use one: RunInChild runs a function to its end in a child, RunProgram runs a
// program to its end in a directory; both give what the child wrote to its standard output, byte
// for byte, and how it ended. A child of these two reads /dev/null as its standard input; its
// standard error stays the test's.
//
// Every wait is bounded (kChildBound unless the caller gives a bound): a child still running when
// the bound passes, or when its ChildProcess ends, is killed and reaped, so that a test neither
// hangs on a child nor leaves one behind. A child killed at its bound is named on the test's
// standard error, so that the failure it causes says why.
#ifndef KELVO_TESTS_SUPPORT_CHILD_PROCESS_H_
#define KELVO_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Long enough for a run under the sanitizers on a busy machine of two cores; only a fault waits
// this long.
inline constexpr std::chrono::milliseconds kChildBound{60000};

class ChildProcess {
 public:
  // Forks. The child runs `body` and ends with the exit status it returns, or 254 when it throws;
  // `body` may instead replace the child with a program (ExecProgram).
  explicit ChildProcess(const std::function<int()>& body);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // The exit status, or 128 + the signal that ended the child, once it has ended; empty while it
  // runs. Never waits.
  std::optional<int> Poll();
  // Waits for the child to end and gives what Poll would give then. A child still running when
  // `bound` passes is killed (which gives 128 + SIGKILL).
  int Wait(std::chrono::milliseconds bound = kChildBound);
  // Kills the child, if it still runs, and reaps it.
  void Kill();

 private:
  pid_t pid_;
  std::optional<int> status_;
};

// Replaces the calling child with `program`, given `args` after its name, in the environment
// `environment` (the test's own when empty). Ends the child with 127 when the program cannot be
// started. The vectors are made before the fork, so that the child only calls the kernel.
class ProgramImage {
 public:
  ProgramImage(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& environment = {});
  ProgramImage(const ProgramImage&) = delete;
  ProgramImage& operator=(const ProgramImage&) = delete;
  [[noreturn]] void Exec() const;

 private:
  std::vector<std::string> strings_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

struct ProgramResult {
  std::string output;  // standard output, byte for byte
  int exit_status;     // the exit status, or 128 + the signal that ended the child
};

// Runs `body` to its end in a child (see ChildProcess) whose standard output goes to the test,
// for no longer than `bound`.
ProgramResult RunInChild(const std::function<int()>& body,
                         std::chrono::milliseconds bound = kChildBound);

// Runs `program` with `args` to its end, in `directory`, for no longer than `bound`. `before_exec`
// runs in the child after its standard streams and directory are set (to drop privileges, set
// limits, change the streams).
ProgramResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& directory,
                         const std::function<void()>& before_exec = {},
                         std::chrono::milliseconds bound = kChildBound);

// Whether process `pid` is asleep in the kernel (state S in /proc): for a program that only
// writes to a descriptor set not to wait, that it waits in poll for the reader to take more.
bool Asleep(pid_t pid);
// Waits until Asleep(pid) is true, for no longer than `bound`; false when the bound passed first.
bool WaitUntilAsleep(pid_t pid, std::chrono::milliseconds bound = kChildBound);
// Whether a thread of process `pid` is asleep in a write(2) to its descriptor fd: for a program
// that writes to a pipe that nobody reads, that the pipe is full. False where /proc does not
// show the process's system calls.
bool AsleepWriting(pid_t pid, int fd);

// The kelvo binary that the tests of the built program run: the path in the environment
// variable KELVO_BINARY when that is set (a program built elsewhere, or a script that starts one
// under an emulator), else the one built with the tests.
std::filesystem::path KelvoBinary();

#endif  // KELVO_TESTS_SUPPORT_CHILD_PROCESS_H_
