#include "console/terminal_renderer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "console/text_console.h"
#include "screen_cases.h"
#include "support/emulator.h"

namespace {

// A file that takes whatever the renderer writes, read back from where the last read stopped.
class Capture {
 public:
  Capture() : file_(std::tmpfile()) {}
  ~Capture() { std::fclose(file_); }
  int Fd() const { return fileno(file_); }
  std::string TakeNew() {
    std::string bytes;
    char buffer[8192];
    ssize_t got;
    while ((got = pread(Fd(), buffer, sizeof buffer, offset_)) > 0) {
      bytes.append(buffer, static_cast<std::size_t>(got));
      offset_ += got;
    }
    return bytes;
  }

 private:
  std::FILE* file_;
  off_t offset_ = 0;
};

// A screen drawn by a renderer on an emulated terminal of the given size.
struct Rig {
  explicit Rig(TerminalSize size)
      : renderer(capture.Fd(), size), screen(renderer.Rows()), emulator(size) {}

  // Draws the screen as it is now and returns the bytes that went out.
  std::string Sync() {
    renderer.Update(screen);
    renderer.Flush();
    std::string bytes = capture.TakeNew();
    emulator.Feed(bytes);
    return bytes;
  }

  Capture capture;
  TerminalRenderer renderer;
  Screen screen;
  Emulator emulator;
};

TerminalSize TerminalFor(int screen_rows, int columns) {
  return {
      screen_rows == 25 || screen_rows == 43 || screen_rows == 50 ? screen_rows : screen_rows - 1,
      columns};
}

TEST(TerminalRendererTest, ScreenRowsForTerminalRows) {
  const struct {
    int terminal_rows;
    int screen_rows;
  } cases[] = {{25, 25}, {43, 43}, {50, 50}, {24, 25}, {26, 25}, {42, 25},
               {44, 25}, {60, 25}, {10, 11}, {2, 3},   {1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.terminal_rows);
    EXPECT_EQ(TerminalRenderer::ScreenRows({c.terminal_rows, 80}), c.screen_rows);
  }
}

TEST(TerminalRendererTest, EmulatorShowsEveryScreenCase) {
  for (const ScreenCase& c : ScreenCases()) {
    SCOPED_TRACE(c.title);
    for (const int columns : {80, 50, 132}) {
      SCOPED_TRACE("columns " + std::to_string(columns));
      Rig rig(TerminalFor(c.rows, columns));
      ASSERT_EQ(rig.screen.Rows(), c.rows);
      rig.Sync();
      c.operations(rig.screen);
      rig.Sync();
      EXPECT_TRUE(ShowsScreen(rig.emulator, rig.screen, false));
    }
  }
}

// Random texts that favour control codes, escape bytes and line ends over plain letters.
std::string RandomText(std::mt19937& random) {
  static constexpr char kInteresting[] =
      "\x07\x09\x0a\x0b\x0c\x0d\x1b\x1c\x1d\x1e\x1f\x00\x7f\x9b\xc4[";
  std::uniform_int_distribution<int> length(0, 120);
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<int> any_byte(0, 255);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kInteresting - 2);
  std::string text;
  for (int n = length(random); n > 0; --n) {
    const int k = kind(random);
    if (k == 0) {
      text += kInteresting[pick(random)];
    } else if (k <= 2) {
      text += static_cast<char>(any_byte(random));
    } else {
      text += static_cast<char>(letter(random));
    }
  }
  return text;
}

void RandomOperation(std::mt19937& random, Screen& screen) {
  std::uniform_int_distribution<int> choice(0, 99);
  const int c = choice(random);
  if (c < 40) {
    screen.PrintText(RandomText(random));
  } else if (c < 75) {
    screen.PrintLine(RandomText(random));
  } else if (c < 90) {
    screen.SetColour(std::uniform_int_distribution<int>(0, 31)(random));
  } else if (c < 94) {
    screen.PrintRuleMessage(RandomText(random));
  } else if (c < 97) {
    screen.ClearScreen();
  } else {
    screen.SetTextWidth(c == 99 ? 40 : 80);
  }
}

TEST(TerminalRendererTest, EmulatorShowsRandomOperations) {
  const TerminalSize sizes[] = {{25, 80}, {20, 60}, {50, 132}, {43, 80}, {6, 30}};
  for (const TerminalSize size : sizes) {
    for (const unsigned seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(std::to_string(size.rows) + "x" + std::to_string(size.columns) + " seed " +
                   std::to_string(seed));
      std::mt19937 random(seed);
      Rig rig(size);
      for (int step = 0; step < 1500; ++step) {
        RandomOperation(random, rig.screen);
        // Several operations may come between two updates.
        if (random() % 3 != 0) continue;
        rig.Sync();
        ASSERT_TRUE(ShowsScreen(rig.emulator, rig.screen, false)) << "step " << step;
      }
      rig.Sync();
      EXPECT_TRUE(ShowsScreen(rig.emulator, rig.screen, false));
      EXPECT_EQ(static_cast<std::uint64_t>(rig.emulator.Bells()), rig.screen.Bells());
    }
  }
}

TEST(TerminalRendererTest, SendsOnlyChanges) {
  Rig rig({25, 80});
  for (int i = 0; i < 40; ++i)
    rig.screen.PrintLine("line " + std::to_string(i) + std::string(60, '='));
  rig.Sync();
  EXPECT_EQ(rig.Sync(), "");

  rig.screen.SetColour(12);
  rig.screen.PrintText("hello world");
  const std::string glyphs = rig.Sync();
  EXPECT_NE(glyphs.find("hello world"), std::string::npos)
      << "a run of glyphs goes out as one block";
  EXPECT_LT(glyphs.size(), 40u);

  rig.screen.PrintLine("");
  const std::string scrolled = rig.Sync();
  EXPECT_LT(scrolled.size(), 40u) << "a scroll is sent as a scroll, not as a redrawn screen";
  EXPECT_TRUE(ShowsScreen(rig.emulator, rig.screen, false));
}

TEST(TerminalRendererTest, BellRingsOncePerByte) {
  Rig rig({25, 80});
  rig.screen.PrintText("a\a\ab\a");
  rig.Sync();
  EXPECT_EQ(rig.emulator.Bells(), 3);
}

TEST(TerminalRendererTest, RestoreShowsTheCursorAndPutsTheTerminalBack) {
  for (const TerminalSize size : {TerminalSize{25, 80}, TerminalSize{12, 40}}) {
    SCOPED_TRACE(size.rows);
    Rig rig(size);
    rig.screen.SetColour(13);
    for (int i = 0; i < 30; ++i) rig.screen.PrintLine("kept " + std::to_string(i));
    rig.screen.PrintText("end");
    rig.renderer.Restore(rig.screen);
    rig.emulator.Feed(rig.capture.TakeNew());
    EXPECT_TRUE(ShowsScreen(rig.emulator, rig.screen, true));

    // What the shell writes afterwards: default colours, autowrap, and the whole screen scrolling.
    // From the bottom row, the last glyph wraps and the line feed scrolls the whole screen again.
    rig.emulator.Feed("\x1b[" + std::to_string(size.rows) + ";1H" +
                      std::string(static_cast<std::size_t>(size.columns + 1), 'w') + "\n");
    EXPECT_EQ(rig.emulator.RowText(size.rows - 2),
              std::string(static_cast<std::size_t>(size.columns), 'w'));
    EXPECT_EQ(rig.emulator.RowText(size.rows - 1), "w");
    EXPECT_EQ(rig.emulator.At(size.rows - 1, 1).foreground, -1);
    EXPECT_EQ(rig.emulator.At(size.rows - 1, 1).background, -1);
  }
}

// A pseudo-terminal of a given size: the console writes to its terminal side, the emulator reads
// what reaches the other side.
class Pty {
 public:
  explicit Pty(TerminalSize size) {
    winsize window{};
    window.ws_row = static_cast<unsigned short>(size.rows);
    window.ws_col = static_cast<unsigned short>(size.columns);
    EXPECT_EQ(openpty(&master_, &terminal_, nullptr, nullptr, &window), 0);
  }
  ~Pty() {
    close(master_);
    close(terminal_);
  }
  int Master() const { return master_; }
  int Terminal() const { return terminal_; }
  termios Settings() const {
    termios settings{};
    tcgetattr(terminal_, &settings);
    return settings;
  }

  // Feeds what the terminal side wrote into `emulator` until `done` holds or nothing more came
  // for `quiet_polls` polls of 100 ms.
  void FeedUntil(Emulator& emulator, const std::function<bool()>& done, int quiet_polls = 50) {
    for (int quiet = 0; !done() && quiet < quiet_polls;) {
      pollfd ready{master_, POLLIN, 0};
      if (poll(&ready, 1, 100) != 1) {
        ++quiet;
        continue;
      }
      char buffer[4096];
      const ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) break;
      emulator.Feed(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
  }

 private:
  int master_ = -1;
  int terminal_ = -1;
};

TEST(TerminalConsoleTest, DrawsOnATerminalAndPutsItBack) {
  const TerminalSize size{25, 80};
  Pty pty(size);
  const termios before = pty.Settings();
  Emulator emulator(size);
  Screen expected(25);
  {
    TextConsole console(pty.Terminal());
    console.ClearScreen();
    console.SetTextMode();
    console.SetTextWidth(80);
    console.PrintRuleMessage(" Kelvo");
    console.SetColour(11);
    console.PrintText("[");
    console.SetColour(3);
    console.PrintText("File_id.Diz Found");
    console.SetColour(11);
    console.PrintLine("]");
    console.SetColour(5);
    console.PrintLine("\x1b[31mno escape\x07");
    console.Flush();

    const termios during = pty.Settings();
    EXPECT_EQ(during.c_lflag & ECHO, 0u);
    EXPECT_NE(during.c_lflag & NOFLSH, 0u);

    console.RestoreConsole();
  }
  expected.PrintRuleMessage(" Kelvo");
  expected.SetColour(11);
  expected.PrintText("[");
  expected.SetColour(3);
  expected.PrintText("File_id.Diz Found");
  expected.SetColour(11);
  expected.PrintLine("]");
  expected.SetColour(5);
  expected.PrintLine("\x1b[31mno escape\x07");
  pty.FeedUntil(emulator, [&] { return emulator.CursorShows() > 0; });
  EXPECT_TRUE(ShowsScreen(emulator, expected, true));
  EXPECT_EQ(emulator.Bells(), 1);
  const termios after = pty.Settings();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST(TerminalConsoleTest, ReportFollowsTheDrawnRows) {
  const TerminalSize size{25, 80};
  Pty pty(size);
  Emulator emulator(size);
  TextConsole console(pty.Terminal());
  console.ClearScreen();
  console.SetColour(4);
  console.PrintLine("File_id.Diz or Kelvo.Cnf not found!");
  console.WriteReport("\r\nFile not found in \x1b[2Jx.cc\r\n");
  console.RestoreConsole();
  pty.FeedUntil(emulator, [&] { return emulator.CursorShows() > 0; });
  EXPECT_EQ(emulator.RowText(1), "File_id.Diz or Kelvo.Cnf not found!");
  EXPECT_EQ(emulator.RowText(2), "");
  EXPECT_EQ(emulator.RowText(3), "File not found in \u2190[2Jx.cc");
  EXPECT_EQ(emulator.At(3, 1).foreground, 7);
  EXPECT_EQ(emulator.CursorRow(), 4);
  EXPECT_EQ(emulator.CursorColumn(), 1);
}

TEST(TerminalConsoleTest, SetUpOnAnEightyColumnScreenKeepsWhatIsShown) {
  const TerminalSize size{25, 80};
  Pty pty(size);
  Emulator emulator(size);
  TextConsole console(pty.Terminal());
  console.PrintText("kept");
  console.SetTextMode();
  console.SetTextWidth(80);
  console.RestoreConsole();
  pty.FeedUntil(emulator, [&] { return emulator.CursorShows() > 0; });
  EXPECT_EQ(emulator.RowText(1), "kept");
  EXPECT_EQ(emulator.CursorRow(), 1);
  EXPECT_EQ(emulator.CursorColumn(), 5);
}

TEST(TerminalConsoleTest, ReportBeforeAnyConsoleUseIsLegiblePlainText) {
  const TerminalSize size{25, 80};
  Pty pty(size);
  Emulator emulator(size);
  emulator.Feed("\x1b[5;1H");
  TextConsole console(pty.Terminal());
  console.WriteReport(
      "\r\nDevice fault in \x1b[2J\x9b"
      "1m.cc\r\n");
  console.RestoreConsole();
  pty.FeedUntil(emulator, [&] { return emulator.CursorRow() == 7; });
  EXPECT_EQ(emulator.RowText(6), "Device fault in \u2190[2J\u00A21m.cc");
  EXPECT_EQ(emulator.At(6, 1).foreground, -1);
  EXPECT_EQ(emulator.CursorColumn(), 1);
  EXPECT_EQ(emulator.CursorShows(), 0) << "no console set-up or restore before any use";
}

TEST(TerminalConsoleTest, EndingSignalPutsTheTerminalBack) {
  for (const int signal_number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    const TerminalSize size{25, 80};
    Pty pty(size);
    const termios before = pty.Settings();
    Emulator emulator(size);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TextConsole console(pty.Terminal());
      console.ClearScreen();
      console.PrintLine("drawn");
      console.PrintText("half");
      console.Flush();
      raise(signal_number);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    pty.FeedUntil(emulator, [&] { return emulator.CursorShows() > 0; });
    EXPECT_TRUE(emulator.CursorVisible());
    EXPECT_EQ(emulator.RowText(1), "drawn");
    EXPECT_EQ(emulator.CursorRow(), 2);
    EXPECT_EQ(emulator.CursorColumn(), 5);
    EXPECT_EQ(pty.Settings().c_lflag, before.c_lflag);

    emulator.Feed("\x1b[25;1H" + std::string(81, 'w') + "\n");
    EXPECT_EQ(emulator.RowText(23), std::string(80, 'w'));
    EXPECT_EQ(emulator.RowText(24), "w");
    EXPECT_EQ(emulator.At(24, 1).foreground, -1);
  }
}

TEST(TerminalConsoleTest, WaitForKeyReadsOneKeyWithoutEchoAndDiscardsTheRest) {
  Pty pty({25, 80});
  const termios before = pty.Settings();
  ASSERT_EQ(write(pty.Master(), "early", 5), 5);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(pty.Terminal(), 0);
    TextConsole console(pty.Terminal());
    console.WaitForKey();
    _exit(console.KeysAndScreenAreTerminals() ? 0 : 1);
  }
  // The wait reads once the terminal is switched out of line mode.
  bool raw = false;
  for (int polls = 0; polls < 500 && !raw; ++polls) {
    raw = (pty.Settings().c_lflag & ICANON) == 0;
    if (!raw) poll(nullptr, 0, 10);
  }
  ASSERT_TRUE(raw);
  ASSERT_EQ(write(pty.Master(), "kxyz", 4), 4);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(pty.Settings().c_lflag, before.c_lflag);

  // Nothing was echoed after the early keys, and nothing is left to read.
  Emulator emulator({25, 80});
  pty.FeedUntil(
      emulator, [] { return false; }, 3);
  EXPECT_EQ(emulator.RowText(1), "early");
  const int flags = fcntl(pty.Terminal(), F_GETFL);
  fcntl(pty.Terminal(), F_SETFL, flags | O_NONBLOCK);
  char left;
  EXPECT_EQ(read(pty.Terminal(), &left, 1), -1);
}

}  // namespace
