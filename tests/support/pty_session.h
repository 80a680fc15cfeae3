// PtySession: a pseudo-terminal of a given size whose output is fed, as it comes, into an
// Emulator, and whose keyboard the test types on. Either it runs a program in a directory, the
// terminal being the program's controlling terminal, its standard input (unless asked otherwise)
// and its standard output, its standard error staying the test's; or it runs nothing, and the
// test's own code, or a child it starts, uses the terminal side. The session keeps every byte it
// read, and reads the terminal's settings. Every wait is bounded; a program still running when
// the session ends is killed.
#ifndef KELVO_TESTS_SUPPORT_PTY_SESSION_H_
#define KELVO_TESTS_SUPPORT_PTY_SESSION_H_

#include <termios.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/emulator.h"

struct PtyOptions {
  bool input_from_null = false;  // standard input from /dev/null instead of the terminal
  std::vector<std::pair<std::string, std::string>> environment = {};  // set in the program
  std::vector<std::string> args = {};                                 // after the program's name
  // Runs in the program's process just before it starts, after the terminal and directory are
  // set (to drop privileges or set limits).
  std::function<void()> before_exec = {};
};

class PtySession {
 public:
  static constexpr std::chrono::milliseconds kBound = kChildBound;

  // A terminal with no program on it.
  explicit PtySession(TerminalSize size);
  // `program` run in `directory` on the terminal.
  PtySession(const std::filesystem::path& program, const std::filesystem::path& directory,
             TerminalSize size, const PtyOptions& options = {});
  // `body` run on the terminal in a child, set up as a program would be but in the test's own
  // directory and environment; it ends with the exit status that `body` returns.
  PtySession(const std::function<int()>& body, TerminalSize size, const PtyOptions& options = {});
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  const Emulator& Screen() const { return emulator_; }
  // Every byte read from the terminal so far, as it came.
  const std::string& Received() const { return received_; }

  // Feeds the terminal's output into the emulator until `shown` holds for it. False when the
  // bound passes first, or the program ended and all it wrote is in without `shown` holding.
  bool FeedUntil(const std::function<bool(const Emulator&)>& shown,
                 std::chrono::milliseconds bound = kBound);
  // Feeds the program's output until it has ended and everything it wrote is in. False when the
  // bound passes first.
  bool FeedUntilExit(std::chrono::milliseconds bound = kBound);
  // Whether the program has ended (as far as the session has seen).
  bool Ended() const { return exit_status_.has_value(); }
  // The exit status, or 128 + the signal that ended the program; empty while it runs.
  std::optional<int> ExitStatus() const { return exit_status_; }

  // The terminal's settings as the pseudo-terminal started with them, and as they are now.
  const termios& InitialSettings() const { return initial_settings_; }
  termios Settings() const;
  // Whether the terminal is set to hand each key to the reader at once without echo.
  bool ReadsSingleKeys() const;
  // Writes `keys` to the terminal as typed keys.
  void Type(std::string_view keys);
  // Sends `signal_number` to the program.
  void Signal(int signal_number) const;
  // The program's process id.
  pid_t ProgramPid() const;

  // The terminal side, on a session without a program; -1 on one with a program.
  int TerminalFd() const { return terminal_; }
  // Makes the terminal the controlling terminal of the calling process, in a session of its own
  // (a child the test started). False when that fails.
  bool BecomeControllingTerminal() const;

 private:
  // Starts the program's process: the terminal is set up, then `run` starts the program.
  void Start(const PtyOptions& options, const std::function<int()>& run);
  // Waits up to `timeout` for output and feeds what there is; reaps the program once it ends.
  void FeedOnce(std::chrono::milliseconds timeout);
  bool AllIn() const { return exit_status_.has_value() && output_closed_; }

  Emulator emulator_;
  int master_ = -1;
  int terminal_ = -1;
  termios initial_settings_{};
  std::string received_;
  std::optional<ChildProcess> program_;
  std::optional<int> exit_status_;
  bool output_closed_ = false;
};

#endif  // KELVO_TESTS_SUPPORT_PTY_SESSION_H_
