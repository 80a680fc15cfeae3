/*
 * Feeds terminal output to libvterm and compares what the terminal then shows with a console
 * screen. Feed pushes the bytes in, and libvterm answers through callbacks that find the Emulator
 * by their user pointer and record in it the cursor's visibility, the bells and the scrolled-off
 * rows. Cells and the cursor's position are instead read from libvterm on demand, its 0-based
 * positions turned into 1-based ones. ScreenDifferences works from those reads and the recorded
 * visibility.
 */
#include "support/emulator.h"

#include <vterm.h>

#include <algorithm>
#include <sstream>

#include "console/cp437.h"

namespace {

// Gives -1 for the terminal's default and -2 for a direct RGB colour, so that neither can equal a
// palette index.
int ColourIndex(const VTermColor& colour, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
    return -1;
  }
  if (!VTERM_COLOR_IS_INDEXED(&colour)) return -2;
  return colour.indexed.idx;
}

// U+2588 becomes the three bytes E2 96 88, the longest form made here, which covers codes up to
// U+FFFF.
void AppendUtf8(char32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::string Utf8WithoutTrailingBlanks(std::u32string characters) {
  // In a row of blanks alone the search gives npos, and adding 1 wraps it to 0, so the whole row
  // is erased.
  characters.erase(characters.find_last_not_of(U' ') + 1);
  std::string text;
  for (const char32_t c : characters) AppendUtf8(c, text);
  return text;
}

// The terminal colour index that shows each PC colour number 0 to 15.
constexpr int kExpectedIndex[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

}  // namespace

// The remainder drops the blinking range: 20 gives the same index as 4, which is 1.
int TerminalColourIndex(int colour) { return kExpectedIndex[colour % 16]; }

Emulator::Emulator(TerminalSize size) : size_(size), vterm_(vterm_new(size.rows, size.columns)) {
  vterm_set_utf8(vterm_, 1);
  screen_ = vterm_obtain_screen(vterm_);
  // Static because libvterm keeps the pointer, not a copy; the emulators share this table and are
  // told apart by the user pointer.
  static const VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks c{};
    c.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
      return OnSetTermProp(prop, value, user);
    };
    c.bell = OnBell;
    c.sb_pushline = [](int columns, const VTermScreenCell* cells, void* user) {
      return OnPushLine(columns, cells, user);
    };
    return c;
  }();
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_screen_reset(screen_, 1);
  // The reset itself reports a visible cursor through the callback, so the count is cleared after
  // it.
  cursor_shows_ = 0;
}

Emulator::~Emulator() { vterm_free(vterm_); }

int Emulator::OnSetTermProp(int prop, void* value, void* user) {
  if (prop == VTERM_PROP_CURSORVISIBLE) {
    auto* emulator = static_cast<Emulator*>(user);
    emulator->cursor_visible_ = static_cast<VTermValue*>(value)->boolean;
    if (emulator->cursor_visible_) ++emulator->cursor_shows_;
  }
  return 1;
}

int Emulator::OnBell(void* user) {
  ++static_cast<Emulator*>(user)->bells_;
  return 1;
}

int Emulator::OnPushLine(int columns, const void* cells, void* user) {
  const auto* row = static_cast<const VTermScreenCell*>(cells);
  std::u32string characters;
  for (int column = 0; column < columns; ++column) {
    // An unwritten cell holds 0; a blank in its place keeps the later characters in their columns.
    characters += row[column].chars[0] == 0 ? U' ' : static_cast<char32_t>(row[column].chars[0]);
  }
  static_cast<Emulator*>(user)->scrolled_off_.push_back(Utf8WithoutTrailingBlanks(characters));
  return 1;
}

void Emulator::Feed(std::string_view bytes) {
  vterm_input_write(vterm_, bytes.data(), bytes.size());
  vterm_screen_flush_damage(screen_);
}

ShownCell Emulator::At(int row, int column) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
  return ShownCell{cell.chars[0],
                   ColourIndex(cell.fg, true),
                   ColourIndex(cell.bg, false),
                   cell.attrs.blink != 0,
                   cell.attrs.bold != 0,
                   cell.attrs.underline != 0 || cell.attrs.italic != 0 || cell.attrs.reverse != 0 ||
                       cell.attrs.strike != 0};
}

int Emulator::CursorRow() const {
  VTermPos position;
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
  return position.row + 1;
}

int Emulator::CursorColumn() const {
  VTermPos position;
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
  return position.col + 1;
}

std::string Emulator::RowText(int row) const {
  std::u32string characters;
  for (int column = 1; column <= size_.columns; ++column) {
    const char32_t c = At(row, column).character;
    characters += c == 0 ? U' ' : c;
  }
  return Utf8WithoutTrailingBlanks(characters);
}

std::string ScreenDifferences(const Emulator& emulator, const Screen& screen, bool cursor_visible) {
  const TerminalSize size = emulator.Size();
  const int rows = std::min(screen.Rows(), size.rows);
  const int columns = std::min(screen.Columns(), size.columns);
  std::ostringstream faults;
  int fault_count = 0;
  for (int row = 1; row <= size.rows; ++row) {
    for (int column = 1; column <= size.columns; ++column) {
      const bool inside = row <= rows && column <= columns;
      const Cell want = inside ? screen.At(row, column) : Cell{' ', 7};
      const ShownCell shown = emulator.At(row, column);
      const bool want_blank = want.glyph == ' ' || want.glyph == 0;
      bool same;
      if (want_blank) {
        // A blank may be an unwritten cell or a space, in whatever foreground, but its background
        // must be index 0: the default background, -1, counts as a difference.
        same = (shown.character == 0 || shown.character == U' ') && shown.background == 0;
      } else {
        // Colour 20 must show as index 1 and blink; colour 12 must show as index 9 without bold,
        // since brightness has to come from the index.
        same = shown.character == Cp437Glyph(want.glyph) &&
               shown.foreground == kExpectedIndex[want.colour % 16] && shown.background == 0 &&
               shown.blink == (want.colour >= 16) && !shown.bold && !shown.other_attributes;
      }
      // Each wrong cell is counted, but only the first five are described, which keeps the message
      // short when the whole screen is wrong.
      if (!same && ++fault_count <= 5) {
        faults << "\n  row " << row << " column " << column << ": want glyph " << int{want.glyph}
               << " colour " << int{want.colour} << ", shows U+" << std::hex
               << static_cast<unsigned>(shown.character) << std::dec << " fg " << shown.foreground
               << " bg " << shown.background << " blink " << shown.blink << " bold " << shown.bold;
      }
    }
  }
  // With the screen's cursor on row 25 and a terminal of 20 rows, row 20 is wanted.
  const int cursor_row = std::min(screen.CursorRow(), rows);
  const int cursor_column = std::min(screen.CursorColumn(), columns);
  if (emulator.CursorRow() != cursor_row || emulator.CursorColumn() != cursor_column) {
    ++fault_count;
    faults << "\n  cursor at " << emulator.CursorRow() << "," << emulator.CursorColumn()
           << ", want " << cursor_row << "," << cursor_column;
  }
  if (emulator.CursorVisible() != cursor_visible) {
    ++fault_count;
    faults << "\n  cursor " << (emulator.CursorVisible() ? "shown" : "hidden");
  }
  if (fault_count == 0) return "";
  return std::to_string(fault_count) + " differences:" + faults.str();
}
