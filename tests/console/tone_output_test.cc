#include "console/tone_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Each case runs in a child process in a session of its own, with a pseudo-terminal that is its
// standard output or its controlling terminal or neither, and standard output otherwise a file.
// The child plays two tones, a pause and a third tone, then writes an end mark to the terminal;
// the parent reads the terminal up to that mark.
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
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) GTEST_SKIP() << "no pseudo-terminal to be had";
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave_name = ptsname(master);
    std::FILE* redirected = std::tmpfile();
    ASSERT_NE(redirected, nullptr);
    std::fflush(stdout);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setsid();
      const int slave = open(slave_name.c_str(), O_RDWR | (row.controlling ? 0 : O_NOCTTY));
      if (slave < 0) _exit(2);
      dup2(row.output_is_terminal ? slave : fileno(redirected), STDOUT_FILENO);
      {
        ToneOutput output;
        for (const std::uint16_t divisor : {5965, 18, 0, 5965, 2982, 0}) output.Sound(divisor);
      }
      _exit(write(slave, "#", 1) == 1 ? 0 : 3);
    }

    std::string on_terminal;
    while (on_terminal.empty() || on_terminal.back() != '#') {
      pollfd ready = {.fd = master, .events = POLLIN, .revents = 0};
      if (poll(&ready, 1, 10000) != 1) break;
      char byte;
      if (read(master, &byte, 1) != 1) break;
      on_terminal += byte;
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(on_terminal, row.on_terminal);
    struct stat file;
    ASSERT_EQ(fstat(fileno(redirected), &file), 0);
    EXPECT_EQ(file.st_size, 0);
    std::fclose(redirected);
    close(master);
  }
}

}  // namespace
