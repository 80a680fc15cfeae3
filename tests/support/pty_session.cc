#include "support/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace {

constexpr int kPollMilliseconds = 10;

}  // namespace

PtySession::PtySession(const std::filesystem::path& program, const std::filesystem::path& directory,
                       TerminalSize size, const PtyOptions& options)
    : emulator_(size) {
  winsize window{};
  window.ws_row = static_cast<unsigned short>(size.rows);
  window.ws_col = static_cast<unsigned short>(size.columns);
  int terminal = -1;
  if (openpty(&master_, &terminal, nullptr, nullptr, &window) != 0) {
    throw std::runtime_error("openpty failed");
  }
  tcgetattr(terminal, &initial_settings_);
  // Everything the child needs is made before the fork.
  const std::string name = program.string();
  std::vector<char*> argv{const_cast<char*>(name.c_str()), nullptr};
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    bool replaced = false;
    for (const auto& [set, value] : options.environment) {
      replaced = replaced || variable.starts_with(set + "=");
    }
    if (!replaced) variables.emplace_back(variable);
  }
  for (const auto& [variable, value] : options.environment)
    variables.push_back(variable + "=" + value);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // A session of its own with the terminal as its controlling terminal, so that a typed
    // Ctrl-C reaches it as it would from a shell.
    setsid();
    if (ioctl(terminal, TIOCSCTTY, 0) != 0) _exit(125);
    const int input = options.input_from_null ? open("/dev/null", O_RDONLY) : terminal;
    dup2(input, STDIN_FILENO);
    dup2(terminal, STDOUT_FILENO);
    close(master_);
    if (terminal > STDOUT_FILENO) close(terminal);
    if (chdir(directory.c_str()) != 0) _exit(126);
    signal(SIGINT, SIG_DFL);
    execve(name.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(terminal);
}

PtySession::~PtySession() {
  if (!exit_status_) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  close(master_);
}

bool PtySession::FeedUntil(const std::function<bool(const Emulator&)>& shown,
                           std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (shown(emulator_)) return true;
    if (AllIn() || std::chrono::steady_clock::now() >= deadline) return false;
    FeedOnce(kPollMilliseconds);
  }
}

bool PtySession::FeedUntilExit(std::chrono::milliseconds bound) {
  return FeedUntil([this](const Emulator&) { return AllIn(); }, bound);
}

void PtySession::FeedOnce(int timeout_ms) {
  if (!output_closed_) {
    pollfd ready{master_, POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) == 1) {
      char buffer[8192];
      const ssize_t got = read(master_, buffer, sizeof buffer);
      if (got > 0) {
        emulator_.Feed(std::string_view(buffer, static_cast<std::size_t>(got)));
      } else if (got == 0 || errno != EINTR) {
        // The terminal side is closed by every process that had it, and all it wrote is read.
        output_closed_ = true;
      }
    }
  }
  if (!exit_status_) {
    int status = 0;
    const pid_t reaped = waitpid(pid_, &status, WNOHANG);
    if (reaped == pid_) {
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
}

termios PtySession::Settings() const {
  // On the master side the settings read are those of the terminal side.
  termios settings{};
  if (tcgetattr(master_, &settings) != 0) throw std::runtime_error("tcgetattr failed");
  return settings;
}

bool PtySession::ReadsSingleKeys() const {
  const termios settings = Settings();
  return (settings.c_lflag & (ICANON | ECHO)) == 0 && settings.c_cc[VMIN] == 1;
}

void PtySession::Type(std::string_view keys) {
  while (!keys.empty()) {
    const ssize_t written = write(master_, keys.data(), keys.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot type on the terminal");
    }
    keys.remove_prefix(static_cast<std::size_t>(written));
  }
}
