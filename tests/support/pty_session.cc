/*
 * Runs a child on the terminal side of a pseudo-terminal and pumps what it writes from the master
 * side into the emulator. The constructors that start a child first delegate to the one that opens
 * the pair, then hand Start the code to run. Output is read and the child polled only in FeedOnce,
 * under the FeedUntil loop, so the screen, the received bytes and the exit status stand still
 * between those calls.
 */
#include "support/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace {

constexpr std::chrono::milliseconds kPollInterval{10};

}  // namespace

PtySession::PtySession(TerminalSize size) : emulator_(size) {
  winsize window{};
  window.ws_row = static_cast<unsigned short>(size.rows);
  window.ws_col = static_cast<unsigned short>(size.columns);
  if (openpty(&master_, &terminal_, nullptr, nullptr, &window) != 0) {
    throw std::runtime_error("openpty failed");
  }
  // Neither side goes to the programs that the test starts, but where a child makes it so.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(terminal_, F_SETFD, FD_CLOEXEC);
  tcgetattr(terminal_, &initial_settings_);
}

PtySession::PtySession(const std::filesystem::path& program, const std::filesystem::path& directory,
                       TerminalSize size, const PtyOptions& options)
    : PtySession(size) {
  const ProgramImage image(program, options.args, options.environment);
  Start(options, [&] {
    if (chdir(directory.c_str()) != 0) return 126;
    if (options.before_exec) options.before_exec();
    image.Exec();
  });
}

PtySession::PtySession(const std::function<int()>& body, TerminalSize size,
                       const PtyOptions& options)
    : PtySession(size) {
  Start(options, [&] {
    if (options.before_exec) options.before_exec();
    return body();
  });
}

void PtySession::Start(const PtyOptions& options, const std::function<int()>& run) {
  program_.emplace([&] {
    // A session of its own with the terminal as its controlling terminal, so that a typed
    // Ctrl-C reaches it as it would from a shell.
    if (!BecomeControllingTerminal()) return 125;
    const int input = options.input_from_null ? open("/dev/null", O_RDONLY) : terminal_;
    // The copies that dup2 makes do not inherit close-on-exec, so they outlive an exec that closes
    // terminal_.
    if (input < 0 || dup2(input, STDIN_FILENO) < 0 || dup2(terminal_, STDOUT_FILENO) < 0) {
      return 125;
    }
    // An ignored SIGINT passes through fork and exec, and a typed Ctrl-C would then do nothing.
    signal(SIGINT, SIG_DFL);
    return run();
  });
  // While the parent held its copy open, the master would never report the end of the output, and
  // FeedUntilExit would run to its bound.
  close(terminal_);
  terminal_ = -1;
}

PtySession::~PtySession() {
  program_.reset();
  if (terminal_ >= 0) close(terminal_);
  close(master_);
}

bool PtySession::BecomeControllingTerminal() const {
  return setsid() >= 0 && ioctl(terminal_, TIOCSCTTY, 0) == 0;
}

bool PtySession::FeedUntil(const std::function<bool(const Emulator&)>& shown,
                           std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // Tested before the end and the deadline, so what the last FeedOnce brought in still counts.
    if (shown(emulator_)) return true;
    // Without a program AllIn never holds, and only the bound ends the wait.
    if (AllIn() || std::chrono::steady_clock::now() >= deadline) return false;
    FeedOnce(kPollInterval);
  }
}

bool PtySession::FeedUntilExit(std::chrono::milliseconds bound) {
  return FeedUntil([this](const Emulator&) { return AllIn(); }, bound);
}

void PtySession::FeedOnce(std::chrono::milliseconds timeout) {
  if (!output_closed_) {
    pollfd ready{master_, POLLIN, 0};
    // A hangup without data also makes poll return 1, which lets the read below find the end.
    if (poll(&ready, 1, static_cast<int>(timeout.count())) == 1) {
      char buffer[8192];
      const ssize_t got = read(master_, buffer, sizeof buffer);
      if (got > 0) {
        const std::string_view bytes(buffer, static_cast<std::size_t>(got));
        received_ += bytes;
        emulator_.Feed(bytes);
      } else if (got == 0 || errno != EINTR) {
        // The terminal side is closed by every process that had it, and all it wrote is read.
        output_closed_ = true;
      }
    }
  }
  if (program_ && !exit_status_) exit_status_ = program_->Poll();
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

void PtySession::Signal(int signal_number) const {
  if (program_) kill(program_->Pid(), signal_number);
}

pid_t PtySession::ProgramPid() const { return program_->Pid(); }

void PtySession::Type(std::string_view keys) {
  // A write may take only some of the keys; the rest go in the next round.
  while (!keys.empty()) {
    const ssize_t written = write(master_, keys.data(), keys.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot type on the terminal");
    }
    keys.remove_prefix(static_cast<std::size_t>(written));
  }
}
