// The renderer's bytes fed straight into a terminal emulator, which must show what the screen
// model holds.
#include "console/terminal_renderer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "console/screen_geometry.h"
#include "screen_cases.h"
#include "support/emulator.h"
#include "support/shows_screen.h"

namespace {

// A screen drawn by a renderer on an emulated terminal of the given size.
struct Rig {
  explicit Rig(TerminalSize size) : renderer(size), screen(renderer.Rows()), emulator(size) {}

  // Draws the screen as it is now and returns the bytes that went out.
  std::string Sync() {
    std::string bytes;
    renderer.Update(screen, bytes);
    emulator.Feed(bytes);
    return bytes;
  }

  TerminalRenderer renderer;
  Screen screen;
  Emulator emulator;
};

TerminalSize TerminalFor(int screen_rows, int columns) {
  return {
      screen_rows == 25 || screen_rows == 43 || screen_rows == 50 ? screen_rows : screen_rows - 1,
      columns};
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
    // One glyph at a time, as the unhandled-failure report is drawn.
    for (const char byte : RandomText(random)) screen.PlaceGlyph(static_cast<unsigned char>(byte));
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

// A line printed at the bottom of a full printing area costs its glyphs and a line end: it is
// drawn where the cursor stands, and the scroll that lifts it is a carriage return and a line
// feed, with no cursor move and no colour repeated.
TEST(TerminalRendererTest, EchoedLineCostsItsGlyphsAndALineEnd) {
  Rig rig({25, 80});
  rig.screen.SetColour(5);
  for (int i = 0; i < 30; ++i) rig.screen.PrintLine("filler " + std::to_string(i));
  rig.Sync();
  const std::string lines[] = {std::string(78, 'x'), "short", std::string(80, '#'), ""};
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    rig.screen.PrintLine(line);
    // An empty line finds the cursor at the start of the row already.
    EXPECT_EQ(rig.Sync(), line.empty() ? "\n" : line + "\r\n");
    ASSERT_TRUE(ShowsScreen(rig.emulator, rig.screen, false));
  }
}

TEST(TerminalRendererTest, BellRingsOncePerByte) {
  Rig rig({25, 80});
  rig.screen.PrintText("a\a\ab\a");
  rig.Sync();
  EXPECT_EQ(rig.emulator.Bells(), 3);
}

TEST(TerminalRendererTest, PutBackSequenceShowsTheCursorAndPutsTheTerminalBack) {
  const struct {
    TerminalSize size;
    std::string cut_short;  // the start of a sequence that a signal cut off
  } cases[] = {
      {{25, 80}, ""},
      {{12, 40}, ""},
      {{25, 80}, "\x1b[0;3"},
      {{25, 80}, "\xe2\x94"},
  };
  for (const auto& c : cases) {
    const TerminalSize size = c.size;
    SCOPED_TRACE(std::to_string(size.rows) + " rows, cut short after " +
                 std::to_string(c.cut_short.size()) + " bytes");
    Rig rig(size);
    rig.screen.SetColour(13);
    for (int i = 0; i < 30; ++i) rig.screen.PrintLine("kept " + std::to_string(i));
    rig.screen.PrintText("end");
    rig.Sync();
    rig.emulator.Feed(c.cut_short);
    rig.emulator.Feed(TerminalRenderer::PutBackSequence());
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

}  // namespace
