// Emulator: a real terminal emulator (libvterm) for the tests to feed bytes into and read back
// what it shows: each cell's character and colours, the cursor, the bells it rang, and the rows
// that scrolled off its top, as a terminal keeps them in its scrollback. It does not depend on
// GoogleTest, so that the fuzz targets can use it too (support/shows_screen.h has the assertion).
#ifndef KELVO_TESTS_SUPPORT_EMULATOR_H_
#define KELVO_TESTS_SUPPORT_EMULATOR_H_

#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"
#include "console/screen_geometry.h"

struct VTerm;
struct VTermScreen;

struct ShownCell {
  char32_t character;  // 0 where nothing was ever written
  int foreground;      // the colour index, -1 for the terminal's default
  int background;
  bool blink;
  bool bold;
  bool other_attributes;  // underline, italic, reverse or strike
};

class Emulator {
 public:
  explicit Emulator(TerminalSize size);
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void Feed(std::string_view bytes);

  TerminalSize Size() const { return size_; }
  ShownCell At(int row, int column) const;  // 1-based
  int CursorRow() const;
  int CursorColumn() const;
  bool CursorVisible() const { return cursor_visible_; }
  // How many times the cursor was made visible.
  int CursorShows() const { return cursor_shows_; }
  int Bells() const { return bells_; }
  // The characters of `row` as UTF-8, trailing blanks left out.
  std::string RowText(int row) const;
  // The text of every row that scrolled off the top, oldest first, as RowText gives it.
  const std::vector<std::string>& ScrolledOff() const { return scrolled_off_; }

 private:
  static int OnSetTermProp(int prop, void* value, void* user);
  static int OnBell(void* user);
  static int OnPushLine(int columns, const void* cells, void* user);

  TerminalSize size_;
  VTerm* vterm_;
  VTermScreen* screen_;
  bool cursor_visible_ = true;
  int cursor_shows_ = 0;
  int bells_ = 0;
  std::vector<std::string> scrolled_off_;
};

// The terminal colour index that shows the PC colour number `colour` (0 to 15).
int TerminalColourIndex(int colour);

// How `emulator` fails to show `screen` as a terminal should, empty when it does: every cell of
// the screen that fits on the terminal in its glyph and colour on black, every other cell blank,
// and the cursor at the screen's cursor (kept within the edges) with the visibility given.
std::string ScreenDifferences(const Emulator& emulator, const Screen& screen, bool cursor_visible);

#endif  // KELVO_TESTS_SUPPORT_EMULATOR_H_
