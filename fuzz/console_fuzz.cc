// The screen model and the terminal renderer over arbitrary operations, drawn two ways: after
// every operation, and in batches of a few operations as the console draws them. A real terminal
// emulator (libvterm) fed with each renderer's bytes must show what the model holds after each
// drawing, and must have taken into its scroll-back, in order, every row that scrolled off the
// model, as it was then, as far as the model kept them; the cursor stays within the printing
// area and the bottom row stays blank. The input is read as
//   byte 0: the terminal's size, one of a few;
//   byte 1: after how many operations the batched renderer draws (0: only at the end, bits 0 to
//   2), and whether the terminal turns a line feed into CR LF (bit 3);
//   then operations, each an opcode byte followed by its argument bytes (a length byte and that
//   many text bytes for the prints and for glyphs placed one by one, one byte for the colour and
//   the width, a count byte for runs of line ends).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "console/cp437.h"
#include "console/screen.h"
#include "console/screen_geometry.h"
#include "console/terminal_renderer.h"
#include "support/emulator.h"

namespace {

constexpr TerminalSize kSizes[] = {{25, 80}, {24, 80}, {43, 80}, {50, 132}, {30, 60}, {10, 40}};

void Check(bool condition, const char* what, const std::string& detail = {}) {
  if (!condition) {
    std::fprintf(stderr, "mismatch: %s%s\n", what, detail.c_str());
    std::abort();
  }
}

// The text of a row as the emulator gives a row of its scroll-back: UTF-8, trailing blanks left
// out.
std::string RowText(const Cell* cells, int columns) {
  int end = columns;
  while (end > 0 && (cells[end - 1].glyph == ' ' || cells[end - 1].glyph == 0)) --end;
  std::string text;
  for (int column = 0; column < end; ++column) AppendGlyphUtf8(cells[column].glyph, text);
  return text;
}

// A renderer with its terminal, and the rows its scroll-back must hold. Where the line feed
// returns, the terminal's output turns each line feed into CR LF, as a terminal's line discipline
// does.
struct Drawn {
  Drawn(TerminalSize size, bool line_feed_returns)
      : emulator(size), renderer(size, line_feed_returns), returns(line_feed_returns) {}

  void Draw(const Screen& screen) {
    // The rows that scrolled off since the last drawing, as far as the screen still keeps them.
    for (std::uint64_t scroll = std::max(drawn_scrolls + 1, screen.OldestScrolledOff());
         scroll <= screen.Scrolls(); ++scroll) {
      scrolled_off.push_back(RowText(screen.ScrolledOffRow(scroll),
                                     std::min(Screen::kColumns, emulator.Size().columns)));
    }
    drawn_scrolls = screen.Scrolls();
    std::string bytes;
    renderer.Update(screen, bytes);
    if (returns) {
      std::string returned;
      for (const char byte : bytes)
        returned += byte == '\n' ? std::string("\r\n") : std::string(1, byte);
      bytes = returned;
    }
    emulator.Feed(bytes);
    const std::string differences = ScreenDifferences(emulator, screen, false);
    Check(differences.empty(), "the terminal shows another screen", differences);
    Check(emulator.Bells() == static_cast<int>(screen.Bells()), "bells");
    Check(emulator.ScrolledOff() == scrolled_off, "the scroll-back misses or disorders a row");
  }

  Emulator emulator;
  TerminalRenderer renderer;
  std::vector<std::string> scrolled_off;
  std::uint64_t drawn_scrolls = 0;
  bool returns;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const TerminalSize terminal = kSizes[data[0] % std::size(kSizes)];
  const unsigned batch = data[1] % 8;
  const bool line_feed_returns = (data[1] & 8) != 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  const auto next_byte = [&input]() -> unsigned char {
    if (input.empty()) return 0;
    const auto byte = static_cast<unsigned char>(input[0]);
    input.remove_prefix(1);
    return byte;
  };

  Drawn every(terminal, line_feed_returns);
  Drawn batched(terminal, line_feed_returns);
  Screen screen(every.renderer.Rows());
  every.Draw(screen);
  batched.Draw(screen);
  for (unsigned operations = 1; !input.empty(); ++operations) {
    const unsigned char op = next_byte();
    try {
      switch (op % 8) {
        case 0:
        case 1:
        case 2: {
          const std::size_t length = std::min<std::size_t>(next_byte(), input.size());
          const std::string_view text = input.substr(0, length);
          input.remove_prefix(length);
          if (op % 8 == 0) screen.PrintText(text);
          if (op % 8 == 1) screen.PrintLine(text);
          if (op % 8 == 2) {
            for (const char byte : text) screen.PlaceGlyph(static_cast<unsigned char>(byte));
          }
          break;
        }
        case 3:
          screen.SetColour(static_cast<int>(next_byte()) - 8);
          break;
        case 4:
          screen.ClearScreen();
          break;
        case 5:
          screen.SetTextWidth(next_byte() % 2 == 0 ? Screen::kColumns : Screen::kNarrowColumns);
          break;
        case 6:
          // Up to thousands of lines at once, each with a mark of its own.
          for (int line = next_byte() * 4; line > 0; --line) {
            screen.PrintLine(std::to_string(line) + "\xdb");
          }
          break;
        default:
          screen.Restore();
          break;
      }
    } catch (const Failure&) {
      // A colour out of range: the model stays as it was.
    }
    every.Draw(screen);
    if (batch != 0 && operations % batch == 0) batched.Draw(screen);

    Check(screen.CursorRow() >= 1 && screen.CursorRow() <= screen.PrintingRows(), "cursor row");
    Check(screen.CursorColumn() >= 1 && screen.CursorColumn() <= screen.Columns() + 1,
          "cursor column");
    for (int column = 1; column <= Screen::kColumns; ++column) {
      Check(screen.At(screen.Rows(), column).glyph == ' ', "the bottom row is not blank");
    }
  }
  batched.Draw(screen);
  return 0;
}
