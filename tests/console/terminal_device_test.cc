// The terminal device of a child process on a pseudo-terminal: taking the terminal over and
// putting it back, at the end and when a signal ends the process, and the key wait.
#include "console/terminal_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/failure.h"
#include "console/terminal_renderer.h"
#include "console/text_console.h"
#include "support/child_process.h"
#include "support/pty_session.h"

namespace {

constexpr TerminalSize kWindow{25, 80};

TEST(TerminalDeviceTest, RefusesASecondDeviceAndAPutBackItCannotKeep) {
  {
    TerminalDevice first;
    try {
      TerminalDevice second;
      ADD_FAILURE() << "a second device was made";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.Number(), FailureNumber::kIllegalFunctionCall);
    }
    try {
      first.TakeOver(std::string(TerminalDevice::kLongestPutBack + 1, 'x'));
      ADD_FAILURE() << "a put-back sequence too long to keep was taken";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.Number(), FailureNumber::kIllegalFunctionCall);
    }
  }
  // Once the first is gone, the process may have another.
  EXPECT_NO_THROW(TerminalDevice());
}

TEST(TerminalDeviceTest, TakeOverAndReleaseOnTheTerminal) {
  PtySession session(
      [] {
        TerminalDevice terminal;
        if (!terminal.InputIsTerminal() || !terminal.OutputIsTerminal()) return 2;
        if (terminal.WindowSize().rows != kWindow.rows ||
            terminal.WindowSize().columns != kWindow.columns) {
          return 3;
        }
        terminal.TakeOver("<back>");
        termios during{};
        tcgetattr(STDOUT_FILENO, &during);
        if ((during.c_lflag & ECHO) != 0 || (during.c_lflag & NOFLSH) == 0) return 4;
        terminal.Write("taken");
        terminal.Release();
        // Put back once, whoever asks again.
        terminal.Release();
        PutTerminalBack();
        terminal.Write(".");
        return 0;
      },
      kWindow);
  ASSERT_TRUE(session.FeedUntilExit());
  EXPECT_EQ(session.ExitStatus(), 0);
  EXPECT_EQ(session.Received(), "taken<back>.");
  EXPECT_EQ(session.Settings().c_lflag, session.InitialSettings().c_lflag);
}

// A description long enough that its echo is still under way while the test reads none of it.
constexpr int kEchoLines = 5000;

std::string EchoLine(int i) {
  return "  Echo line " + std::to_string(i) + " of a long description";
}

// The console of a run as the child's one console: the screen cleared, every echo line in
// magenta, a last row in light grey, and the console restored.
int EchoRun() {
  TerminalDevice terminal;
  TextConsole console(terminal);
  console.ClearScreen();
  console.SetColour(5);
  for (int i = 1; i <= kEchoLines; ++i) console.PrintLine(EchoLine(i));
  console.SetColour(7);
  console.PrintLine("done");
  console.RestoreConsole();
  return 0;
}

// The console waiting for a key below a drawn row, then restored.
int KeyWaitRun() {
  TerminalDevice terminal;
  TextConsole console(terminal);
  console.ClearScreen();
  console.PrintLine("waiting");
  console.WaitForKey();
  console.PrintLine("after");
  console.RestoreConsole();
  return 0;
}

// Whether the emulator shows the end of an undisturbed EchoRun.
bool ShowsTheEndOfTheEcho(const Emulator& screen) {
  for (int row = 1; row <= 22; ++row) {
    if (screen.RowText(row) != EchoLine(kEchoLines - 22 + row)) return false;
  }
  return screen.RowText(23) == "done" && screen.RowText(24).empty() && screen.CursorRow() == 24;
}

bool ShowsEchoLines(const Emulator& screen) { return screen.RowText(2).starts_with("  Echo line"); }

void ExpectSettingsPutBack(const PtySession& session) {
  const termios now = session.Settings();
  EXPECT_EQ(now.c_lflag, session.InitialSettings().c_lflag);
  EXPECT_EQ(now.c_iflag, session.InitialSettings().c_iflag);
  EXPECT_EQ(now.c_cc[VMIN], session.InitialSettings().c_cc[VMIN]);
}

TEST(TerminalDeviceTest, SignalsPutTheTerminalBack) {
  enum class When { kMidEcho, kDuringKeyWait };
  const struct {
    int signal_number;
    When when;
    bool ignored_at_start;  // then the signal does nothing at all
  } cases[] = {
      {SIGTERM, When::kMidEcho, false},       {SIGHUP, When::kMidEcho, false},
      {SIGQUIT, When::kMidEcho, false},       {SIGUSR1, When::kMidEcho, false},
      {SIGUSR2, When::kMidEcho, false},       {SIGALRM, When::kMidEcho, false},
      {SIGVTALRM, When::kMidEcho, false},     {SIGPROF, When::kMidEcho, false},
      {SIGPOLL, When::kMidEcho, false},       {SIGXCPU, When::kMidEcho, false},
      {SIGPWR, When::kMidEcho, false},        {SIGSTKFLT, When::kMidEcho, false},
      {SIGRTMIN, When::kMidEcho, false},      {SIGRTMAX, When::kDuringKeyWait, false},
      {SIGQUIT, When::kDuringKeyWait, false}, {SIGUSR1, When::kDuringKeyWait, false},
      {SIGALRM, When::kDuringKeyWait, false}, {SIGTERM, When::kDuringKeyWait, false},
      {SIGHUP, When::kMidEcho, true},         {SIGUSR1, When::kMidEcho, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal_number)) +
                 (c.when == When::kMidEcho ? " mid-echo" : " during the key wait") +
                 (c.ignored_at_start ? ", ignored at start" : ""));
    PtyOptions options;
    options.before_exec = [&c] {
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      if (c.ignored_at_start) signal(c.signal_number, SIG_IGN);
    };
    PtySession session(c.when == When::kMidEcho ? EchoRun : KeyWaitRun, kWindow, options);
    if (c.when == When::kMidEcho) {
      // Once the echo shows, the test reads nothing more until the signal is sent: the program
      // waits for the terminal to take its output.
      ASSERT_TRUE(session.FeedUntil(ShowsEchoLines));
    } else {
      ASSERT_TRUE(session.FeedUntil([&](const Emulator&) { return session.ReadsSingleKeys(); }));
    }
    ASSERT_FALSE(session.Ended());
    session.Signal(c.signal_number);
    ASSERT_TRUE(session.FeedUntilExit());
    ExpectSettingsPutBack(session);
    EXPECT_TRUE(session.Screen().CursorVisible());
    if (c.ignored_at_start) {
      EXPECT_EQ(session.ExitStatus(), 0);
      EXPECT_TRUE(ShowsTheEndOfTheEcho(session.Screen()));
    } else {
      EXPECT_EQ(session.ExitStatus(), 128 + c.signal_number);
      EXPECT_TRUE(session.Received().ends_with(TerminalRenderer::PutBackSequence()));
    }
  }
}

// A shell of the test's own runs EchoRun as a job in the foreground. The suspend key stops the
// job mid-echo; the shell checks that the terminal is put back, uses it (clears it and writes a
// line), and lets the job go on in the foreground, as `fg` does.
int ShellWithAStoppedJob() {
  termios before{};
  tcgetattr(STDIN_FILENO, &before);
  // A shell takes the terminal back from a job in the background.
  signal(SIGTTOU, SIG_IGN);
  const pid_t job = fork();
  if (job < 0) return 20;
  if (job == 0) {
    setpgid(0, 0);
    tcsetpgrp(STDIN_FILENO, getpgrp());
    signal(SIGTTOU, SIG_DFL);
    _exit(EchoRun());
  }
  setpgid(job, job);
  int status = 0;
  if (waitpid(job, &status, WUNTRACED) != job || !WIFSTOPPED(status)) return 21;
  tcsetpgrp(STDIN_FILENO, getpgrp());
  termios stopped{};
  tcgetattr(STDIN_FILENO, &stopped);
  const bool put_back = stopped.c_lflag == before.c_lflag;
  constexpr std::string_view kShellOutput = "\x1b[0m\x1b[2J\x1b[H[1]+  Stopped\r\n$ fg\r\n";
  if (write(STDOUT_FILENO, kShellOutput.data(), kShellOutput.size()) < 0) return 22;
  tcsetpgrp(STDIN_FILENO, job);
  kill(-job, SIGCONT);
  if (waitpid(job, &status, 0) != job) return 23;
  tcsetpgrp(STDIN_FILENO, getpgrp());
  if (!put_back) return 24;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 30;
}

TEST(TerminalDeviceTest, StopAndContinueMidEchoRedrawsTheScreen) {
  PtySession undisturbed(EchoRun, kWindow);
  ASSERT_TRUE(undisturbed.FeedUntilExit());

  PtySession session(ShellWithAStoppedJob, kWindow);
  ASSERT_TRUE(session.FeedUntil(ShowsEchoLines));
  ASSERT_FALSE(session.Ended());
  session.Type("\x1a");  // the suspend key
  ASSERT_TRUE(session.FeedUntilExit());
  EXPECT_EQ(session.ExitStatus(), 0) << "24: the terminal was not put back while stopped";
  const std::string& received = session.Received();
  const std::size_t stopped = received.find("[1]+  Stopped");
  ASSERT_NE(stopped, std::string::npos);
  EXPECT_TRUE(
      received.substr(0, stopped)
          .ends_with(std::string(TerminalRenderer::PutBackSequence()) + "\x1b[0m\x1b[2J\x1b[H"));
  EXPECT_TRUE(received.ends_with(TerminalRenderer::PutBackSequence()));
  ExpectSettingsPutBack(session);

  const Emulator& want = undisturbed.Screen();
  const Emulator& got = session.Screen();
  EXPECT_TRUE(ShowsTheEndOfTheEcho(want));
  for (int row = 1; row <= kWindow.rows; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_EQ(got.RowText(row), want.RowText(row));
    for (int column = 1; column <= kWindow.columns; ++column) {
      if (want.At(row, column).character == 0 || want.At(row, column).character == U' ') continue;
      EXPECT_EQ(got.At(row, column).foreground, want.At(row, column).foreground) << column;
    }
  }
  EXPECT_EQ(got.CursorRow(), want.CursorRow());
  EXPECT_EQ(got.CursorColumn(), want.CursorColumn());
  EXPECT_TRUE(got.CursorVisible());
}

// Standard output set not to wait (another process set O_NONBLOCK on it): every byte arrives.
TEST(TerminalDeviceTest, OutputSetNotToWaitGetsEveryByte) {
  std::string lines;
  for (int i = 0; i < 200; ++i) lines += std::string(998, static_cast<char>('a' + i % 26)) + "\r\n";
  const ProgramResult result = RunInChild([] {
    int fds[2];
    if (pipe(fds) != 0) return 2;
    const int capacity = fcntl(fds[1], F_GETPIPE_SZ);
    const pid_t reader = fork();
    if (reader == 0) {
      // The reader lets the pipe fill up until the writer waits for room (it sleeps, with the
      // pipe at least half full), so that it has certainly found the pipe full; then it reads
      // slowly, passing on what it reads.
      close(fds[1]);
      const pid_t writer = getppid();
      int queued = 0;
      for (int waits = 0; waits < 30000; ++waits) {
        if (ioctl(fds[0], FIONREAD, &queued) != 0) break;
        if (queued >= capacity / 2 && Asleep(writer)) break;
        usleep(1000);
      }
      char buffer[4096];
      for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) {
        if (write(STDOUT_FILENO, buffer, static_cast<std::size_t>(got)) != got) _exit(3);
        usleep(1000);
      }
      _exit(0);
    }
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
    int status = 0;
    {
      TerminalDevice terminal;
      TextConsole console(terminal);
      for (int i = 0; i < 200; ++i) {
        console.PrintLine(std::string(998, static_cast<char>('a' + i % 26)));
      }
      console.RestoreConsole();
    }
    close(STDOUT_FILENO);
    waitpid(reader, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
  });
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output.size(), lines.size());
  EXPECT_TRUE(result.output == lines) << "the bytes that came differ";
}

TEST(TerminalDeviceTest, TerminalSetNotToWaitGetsEveryByte) {
  PtySession session(
      [] {
        fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
        return EchoRun();
      },
      kWindow);
  ASSERT_TRUE(session.FeedUntil(ShowsEchoLines));
  // Read nothing until the program waits for the terminal to take more, having found its buffer
  // full; then read everything.
  ASSERT_TRUE(WaitUntilAsleep(session.ProgramPid()));
  ASSERT_TRUE(session.FeedUntilExit());
  EXPECT_EQ(session.ExitStatus(), 0);
  EXPECT_TRUE(ShowsTheEndOfTheEcho(session.Screen()));
  // Every row went by in order.
  const std::vector<std::string>& off = session.Screen().ScrolledOff();
  ASSERT_GE(off.size(), static_cast<std::size_t>(kEchoLines - 22));
  for (std::size_t i = off.size() - static_cast<std::size_t>(kEchoLines - 22); i < off.size();
       ++i) {
    const int line =
        static_cast<int>(i - (off.size() - static_cast<std::size_t>(kEchoLines - 22))) + 1;
    if (off[i] != EchoLine(line)) {
      ADD_FAILURE() << "scrolled off as line " << line << ": " << off[i];
      break;
    }
  }
  EXPECT_TRUE(session.Received().ends_with(TerminalRenderer::PutBackSequence()));
  ExpectSettingsPutBack(session);
}

TEST(TerminalDeviceTest, KeyWaitReadsOneKeyWithoutEchoAndDiscardsTheRest) {
  PtySession session(
      [] {
        TerminalDevice terminal;
        terminal.Write("ready\r\n");
        // A line first, so that keys typed behind it are pending when the wait starts.
        char line[3];
        if (read(STDIN_FILENO, line, sizeof line) != 3) return 2;
        terminal.WaitForKey();
        // Nothing is left to read.
        fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
        char left;
        return read(STDIN_FILENO, &left, 1) == -1 && errno == EAGAIN ? 0 : 3;
      },
      kWindow);
  ASSERT_TRUE(
      session.FeedUntil([](const Emulator& screen) { return screen.RowText(1) == "ready"; }));
  session.Type("go\nearly");
  ASSERT_TRUE(session.FeedUntil([&](const Emulator&) { return session.ReadsSingleKeys(); }))
      << "the wait never read single keys";
  session.Type("kxyz");
  ASSERT_TRUE(session.FeedUntilExit());
  EXPECT_EQ(session.ExitStatus(), 0);
  EXPECT_EQ(session.Settings().c_lflag, session.InitialSettings().c_lflag);
  // The keys typed before the wait were echoed as the terminal had it; the keys of the wait not.
  EXPECT_EQ(session.Screen().RowText(2), "go");
  EXPECT_EQ(session.Screen().RowText(3), "early");
  EXPECT_EQ(session.Screen().RowText(4), "");
}

}  // namespace
