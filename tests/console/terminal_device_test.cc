// The terminal device of a child process on a pseudo-terminal: taking the terminal over and
// putting it back, at the end and when a signal ends the process, and the key wait.
#include "console/terminal_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "base/failure.h"
#include "console/terminal_renderer.h"
#include "console/text_console.h"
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

TEST(TerminalDeviceTest, EndingSignalPutsTheTerminalBack) {
  for (const int signal_number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    PtySession session(
        [signal_number] {
          TerminalDevice terminal;
          TextConsole console(terminal);
          console.ClearScreen();
          console.PrintLine("drawn");
          console.PrintText("half");
          console.Flush();
          raise(signal_number);
          return 0;
        },
        kWindow);
    ASSERT_TRUE(session.FeedUntilExit());
    EXPECT_EQ(session.ExitStatus(), 128 + signal_number);
    EXPECT_TRUE(session.Received().ends_with(TerminalRenderer::PutBackSequence()));
    EXPECT_TRUE(session.Screen().CursorVisible());
    EXPECT_EQ(session.Screen().RowText(1), "drawn");
    EXPECT_EQ(session.Screen().CursorRow(), 2);
    EXPECT_EQ(session.Screen().CursorColumn(), 5);
    EXPECT_EQ(session.Settings().c_lflag, session.InitialSettings().c_lflag);
  }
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
