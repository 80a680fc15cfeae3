/*
 * Runs the shared screen cases against Screen itself, then checks what those cases leave out: cell
 * colours, the bell count, and failures on bad arguments. RowGlyphs turns a row back into a string
 * for comparison with the expected texts. The last test covers the choice of screen rows for a
 * terminal window.
 */
#include "console/screen.h"

#include <gtest/gtest.h>

#include <string>

#include "base/failure.h"
#include "console/screen_geometry.h"
#include "screen_cases.h"

namespace {

std::string RowGlyphs(const Screen& screen, int row) {
  std::string glyphs;
  for (int column = 1; column <= Screen::kColumns; ++column) {
    glyphs += static_cast<char>(screen.At(row, column).glyph);
  }
  // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole string is
  // erased.
  glyphs.erase(glyphs.find_last_not_of(' ') + 1);
  return glyphs;
}

TEST(ScreenTest, Cases) {
  for (const ScreenCase& c : ScreenCases()) {
    SCOPED_TRACE(c.title);
    Screen screen(c.rows);
    c.operations(screen);
    for (int row = 1; row <= c.rows; ++row) {
      SCOPED_TRACE("row " + std::to_string(row));
      const std::size_t index = static_cast<std::size_t>(row - 1);
      // Rows past the end of the shown list must be blank, so stray text below the expected rows
      // fails too.
      EXPECT_EQ(RowGlyphs(screen, row), index < c.shown.size() ? c.shown[index] : "");
    }
    EXPECT_EQ(screen.CursorRow(), c.cursor_row);
    EXPECT_EQ(screen.CursorColumn(), c.cursor_column);
  }
}

TEST(ScreenTest, BlankedCellsTakeTheCurrentColour) {
  const struct {
    const char* title;
    void (*operations)(Screen&);
    int row;
  } cases[] = {
      {"clear screen", [](Screen& s) { s.ClearScreen(); }, 25},
      {"form feed", [](Screen& s) { s.PrintText("\f"); }, 25},
      {"scroll",
       [](Screen& s) {
         // The 24th line end scrolls once and brings in a new row 24. Column 80 was never printed
         // on, so its colour can come from the blanking alone.
         for (int i = 0; i < 24; ++i) s.PrintLine("x");
       },
       24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Screen screen(25);
    // Set before the operations, because blanking uses the colour current at that moment.
    screen.SetColour(19);
    c.operations(screen);
    EXPECT_EQ(screen.At(c.row, 80), (Cell{' ', 19}));
  }
}

TEST(ScreenTest, GlyphsTakeTheCurrentColourAndBellsAreCounted) {
  Screen screen(25);
  screen.SetColour(20);
  // Bells take no cell, so the b lands directly beside the a.
  screen.PrintText("a\a\ab");
  EXPECT_EQ(screen.At(1, 1), (Cell{'a', 20}));
  EXPECT_EQ(screen.At(1, 2), (Cell{'b', 20}));
  EXPECT_EQ(screen.Bells(), 2u);
}

TEST(ScreenTest, BadColourOrWidthFailsAndChangesNothing) {
  const struct {
    const char* title;
    void (*operation)(Screen&);
  } cases[] = {
      {"colour 32", [](Screen& s) { s.SetColour(32); }},
      {"colour -1", [](Screen& s) { s.SetColour(-1); }},
      {"width 0", [](Screen& s) { s.SetTextWidth(0); }},
      {"width 81", [](Screen& s) { s.SetTextWidth(81); }},
      {"width -80", [](Screen& s) { s.SetTextWidth(-80); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Screen screen(25);
    // Colour and text are set first so that a change made before the failure would show in the
    // checks below.
    screen.SetColour(11);
    screen.PrintText("keep");
    try {
      c.operation(screen);
      // Reached when the call returns without throwing; the state checks still run afterwards.
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.Number(), FailureNumber::kIllegalFunctionCall);
    }
    EXPECT_EQ(screen.Colour(), 11);
    EXPECT_EQ(screen.Columns(), 80);
    EXPECT_EQ(RowGlyphs(screen, 1), "keep");
    EXPECT_EQ(screen.CursorColumn(), 5);
  }
}

// Windows of 25, 43 and 50 rows are matched exactly, and other sizes above 25 get 25. Below 25 the
// screen has one row more than the window: 10 gives 11, whose printing rows 1 to 10 fill the
// window.
TEST(ScreenGeometryTest, RowsForTheWindow) {
  const struct {
    int window_rows;
    int screen_rows;
  } cases[] = {{25, 25}, {43, 43}, {50, 50}, {24, 25}, {26, 25}, {42, 25},
               {44, 25}, {60, 25}, {10, 11}, {2, 3},   {1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window_rows);
    EXPECT_EQ(ScreenGeometry::RowsFor({c.window_rows, 80}), c.screen_rows);
  }
}

}  // namespace
