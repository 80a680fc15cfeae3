#include "console/tone_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "console/terminal_device.h"
#include "support/child_process.h"
#include "support/pty_session.h"
#include "support/scratch_dir.h"

namespace {

// Each case runs in a child process in a session of its own, with a pseudo-terminal that is its
// standard output or its controlling terminal or neither, and standard output otherwise a file.
// The child plays two tones, a pause and a third tone, then writes an end mark to the terminal;
// the test reads the terminal up to that mark.
TEST(ToneOutputTest, BellGoesOnlyToTheTerminal) {
  const struct {
    const char* title;
    bool output_is_terminal;
    bool controlling;
    std::string on_terminal;
  } table[] = {
      {"standard output is the terminal", true, false, "\a\a\a#"},
      {"redirected, controlling terminal", false, true, "\a\a\a#"},
      {"redirected, no terminal", false, false, "#"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.title);
    PtySession terminal({25, 80});
    const ScratchDir dir;
    dir.Write("redirected", "");
    const std::string redirected = (dir.Path() / "redirected").string();
    ChildProcess child([&] {
      if (row.controlling ? !terminal.BecomeControllingTerminal() : setsid() < 0) return 2;
      const int output = row.output_is_terminal ? terminal.TerminalFd()
                                                : open(redirected.c_str(), O_WRONLY | O_APPEND);
      if (output < 0 || dup2(output, STDOUT_FILENO) < 0) return 2;
      {
        TerminalDevice device;
        ToneOutput tones(device);
        for (const std::uint16_t divisor :
             std::initializer_list<std::uint16_t>{5965, 18, 0, 5965, 2982, 0}) {
          tones.Sound(divisor);
        }
      }
      return write(terminal.TerminalFd(), "#", 1) == 1 ? 0 : 3;
    });
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_TRUE(terminal.FeedUntil([](const Emulator& screen) { return screen.RowText(1) == "#"; }))
        << terminal.Received();
    EXPECT_EQ(terminal.Received(), row.on_terminal);
    EXPECT_EQ(dir.Read("redirected"), "");
  }
}

}  // namespace
