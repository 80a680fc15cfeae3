#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "support/file_bytes.h"

namespace {

int StatusOf(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// A pipe whose ends are closed in every program the test starts, but for the end a child makes
// its standard output.
struct Pipe {
  Pipe() {
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  }
  ~Pipe() {
    for (const int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void Close(int end) {
    close(fds[end]);
    fds[end] = -1;
  }
  int fds[2] = {-1, -1};
};

}  // namespace

ChildProcess::ChildProcess(const std::function<int()>& body) {
  // What the test has buffered would otherwise be written a second time by the child.
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int status = 254;
    try {
      status = body();
    } catch (...) {
    }
    _exit(status);
  }
}

ChildProcess::~ChildProcess() { Kill(); }

std::optional<int> ChildProcess::Poll() {
  if (!status_) {
    int wait_status = 0;
    pid_t reaped;
    while ((reaped = waitpid(pid_, &wait_status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (reaped == pid_) status_ = StatusOf(wait_status);
  }
  return status_;
}

int ChildProcess::Wait(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // A descriptor that turns readable when the child ends, so that the wait ends with the child;
  // where the kernel has none, the child is looked at every few milliseconds.
  const int ended = status_ ? -1 : static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  while (!Poll()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      std::fprintf(stderr, "child process %d still running when its time was up: killed\n",
                   static_cast<int>(pid_));
      Kill();
      break;
    }
    if (ended >= 0) {
      pollfd end{ended, POLLIN, 0};
      poll(&end, 1, static_cast<int>(left.count()));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  if (ended >= 0) close(ended);
  return *status_;
}

void ChildProcess::Kill() {
  if (status_) return;
  kill(pid_, SIGKILL);
  int wait_status = 0;
  while (waitpid(pid_, &wait_status, 0) < 0 && errno == EINTR) {
  }
  status_ = StatusOf(wait_status);
}

ProgramImage::ProgramImage(const std::filesystem::path& program,
                           const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& environment) {
  strings_.push_back(program.string());
  strings_.insert(strings_.end(), args.begin(), args.end());
  const std::size_t argc = strings_.size();
  if (!environment.empty()) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view variable(*entry);
      bool replaced = false;
      for (const auto& [name, value] : environment) {
        replaced = replaced || variable.starts_with(name + "=");
      }
      if (!replaced) strings_.emplace_back(variable);
    }
    for (const auto& [name, value] : environment) strings_.push_back(name + "=" + value);
  }
  for (std::size_t i = 0; i < strings_.size(); ++i) {
    (i < argc ? argv_ : envp_).push_back(strings_[i].data());
  }
  argv_.push_back(nullptr);
  envp_.push_back(nullptr);
}

void ProgramImage::Exec() const {
  execve(argv_[0], argv_.data(), envp_.size() > 1 ? envp_.data() : environ);
  _exit(127);
}

ProgramResult RunInChild(const std::function<int()>& body, std::chrono::milliseconds bound) {
  Pipe output;
  // A pipe of a megabyte where the system allows one, read in large blocks, so that a child that
  // writes tens of megabytes (an archive's entry) is not held up a page at a time.
  fcntl(output.fds[0], F_SETPIPE_SZ, 1 << 20);
  ChildProcess child([&] {
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0) return 125;
    // Only standard output holds the pipe, so that the output ends when the child's own
    // standard output is closed, even when it leaves a daemon behind.
    if (dup2(output.fds[1], STDOUT_FILENO) < 0) return 125;
    for (const int fd : {null_fd, output.fds[0], output.fds[1]}) {
      if (fd > STDERR_FILENO) close(fd);
    }
    return body();
  });
  output.Close(1);
  ProgramResult result{"", -1};
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{output.fds[0], POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(std::max<long>(left.count(), 0)));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;  // the bound passed: Wait kills the child
    char buffer[1 << 16];
    const ssize_t got = read(output.fds[0], buffer, sizeof buffer);
    if (got > 0) {
      result.output.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  result.exit_status = child.Wait(std::max(left, std::chrono::milliseconds(0)));
  return result;
}

ProgramResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& directory,
                         const std::function<void()>& before_exec,
                         std::chrono::milliseconds bound) {
  const ProgramImage image(program, args);
  return RunInChild(
      [&] {
        if (chdir(directory.c_str()) != 0) return 126;
        if (before_exec) before_exec();
        image.Exec();
      },
      bound);
}

bool Asleep(pid_t pid) {
  // The state follows the name in parentheses, which may itself hold spaces and parentheses.
  const std::string stat = ReadBytes("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && stat.compare(name_end, 3, ") S") == 0;
}

bool AsleepWriting(pid_t pid, int fd) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    // The call's number and its first argument, the descriptor, in hexadecimal; "running" or
    // nothing for a thread outside a call or one that may not be looked at.
    std::ifstream call(task.path() / "syscall");
    long number = -1;
    std::string descriptor;
    if (!(call >> number >> descriptor) || number != SYS_write) continue;
    if (std::stol(descriptor, nullptr, 16) != fd) continue;
    const std::string stat = ReadBytes(task.path() / "stat");
    const std::size_t name_end = stat.rfind(')');
    if (name_end != std::string::npos && stat.compare(name_end, 3, ") S") == 0) return true;
  }
  return false;
}

bool WaitUntilAsleep(pid_t pid, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!Asleep(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::filesystem::path KelvoBinary() {
  const char* chosen = std::getenv("KELVO_BINARY");
  return chosen != nullptr && *chosen != '\0' ? std::filesystem::path(chosen)
                                              : std::filesystem::path(KELVO_BUILT_BINARY);
}
