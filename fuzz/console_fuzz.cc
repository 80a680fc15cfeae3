// The screen model and the terminal renderer over arbitrary operations: after every operation a
// real terminal emulator (libvterm), fed the renderer's bytes, must show what the model holds;
// the cursor stays within the printing area and the bottom row stays blank. The input is read as
//   byte 0: the terminal's size, one of a few;
//   then operations, each an opcode byte followed by its argument bytes (a length byte and that
//   many text bytes for the prints and for glyphs placed one by one, one byte for the colour and
//   the width).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/failure.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const TerminalSize terminal = kSizes[data[0] % std::size(kSizes)];
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto next_byte = [&input]() -> unsigned char {
    if (input.empty()) return 0;
    const auto byte = static_cast<unsigned char>(input[0]);
    input.remove_prefix(1);
    return byte;
  };

  Emulator emulator(terminal);
  TerminalRenderer renderer(terminal);
  Screen screen(renderer.Rows());
  std::string bytes;
  renderer.Update(screen, bytes);
  emulator.Feed(bytes);
  while (!input.empty()) {
    const unsigned char op = next_byte();
    try {
      switch (op % 7) {
        case 0:
        case 1:
        case 2: {
          const std::size_t length = std::min<std::size_t>(next_byte(), input.size());
          const std::string_view text = input.substr(0, length);
          input.remove_prefix(length);
          if (op % 7 == 0) screen.PrintText(text);
          if (op % 7 == 1) screen.PrintLine(text);
          if (op % 7 == 2) {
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
        default:
          screen.Restore();
          break;
      }
    } catch (const Failure&) {
      // A colour out of range: the model stays as it was.
    }
    bytes.clear();
    renderer.Update(screen, bytes);
    emulator.Feed(bytes);

    Check(screen.CursorRow() >= 1 && screen.CursorRow() <= screen.PrintingRows(), "cursor row");
    Check(screen.CursorColumn() >= 1 && screen.CursorColumn() <= screen.Columns() + 1,
          "cursor column");
    for (int column = 1; column <= Screen::kColumns; ++column) {
      Check(screen.At(screen.Rows(), column).glyph == ' ', "the bottom row is not blank");
    }
    const std::string differences = ScreenDifferences(emulator, screen, false);
    Check(differences.empty(), "the terminal shows another screen", differences);
    Check(emulator.Bells() == static_cast<int>(screen.Bells()), "bells");
  }
  return 0;
}
