// PtySession: a program run in a directory on a pseudo-terminal of a given size, the terminal
// being its controlling terminal, its standard input (unless asked otherwise) and its standard
// output; its standard error stays the test's. Everything the program writes is fed, as it
// comes, into an Emulator, and what the test types goes to the terminal as keys. Every wait is
// bounded; a program still running when the session ends is killed.
#ifndef KELVO_TESTS_SUPPORT_PTY_SESSION_H_
#define KELVO_TESTS_SUPPORT_PTY_SESSION_H_

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/emulator.h"

struct PtyOptions {
  bool input_from_null = false;  // standard input from /dev/null instead of the terminal
  std::vector<std::pair<std::string, std::string>> environment = {};  // set in the program
};

class PtySession {
 public:
  // Long enough for a run under the sanitizers on a busy machine; only a fault waits this long.
  static constexpr std::chrono::seconds kBound{30};

  PtySession(const std::filesystem::path& program, const std::filesystem::path& directory,
             TerminalSize size, const PtyOptions& options = {});
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  const Emulator& Screen() const { return emulator_; }

  // Feeds the program's output into the emulator until `shown` holds for it. False when the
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

 private:
  // Waits up to `timeout_ms` for output and feeds what there is; reaps the program once it ends.
  void FeedOnce(int timeout_ms);
  bool AllIn() const { return exit_status_.has_value() && output_closed_; }

  Emulator emulator_;
  int master_ = -1;
  termios initial_settings_{};
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
  bool output_closed_ = false;
};

#endif  // KELVO_TESTS_SUPPORT_PTY_SESSION_H_
