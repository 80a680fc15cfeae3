// Code page 437: the glyph that each of the 256 byte values shows on the text screen.
//
// The table gives every byte its Unicode character, the PC glyphs included: the faces, card
// suits, arrows and triangles of bytes 1 to 31, the house of byte 127, and the accented letters,
// box-drawing pieces, shades and symbols of bytes 128 to 255. Byte 0 shows as a blank.
#ifndef KELVO_CONSOLE_CP437_H_
#define KELVO_CONSOLE_CP437_H_

#include <array>
#include <cstddef>
#include <string>

// The Unicode character that shows the glyph of `byte`.
char32_t Cp437Glyph(unsigned char byte);

// A glyph in UTF-8: the first `length` (1 to 3) of `bytes`. The fourth byte is 0, so that an
// entry can be copied whole, four bytes at a time, and the length added afterwards.
struct Utf8Glyph {
  std::array<char, 4> bytes;
  unsigned char length;
};

// Every byte's glyph in UTF-8, indexed by the byte.
extern const std::array<Utf8Glyph, 256> kGlyphsUtf8;

// The glyph of `byte` in UTF-8.
inline const Utf8Glyph& GlyphUtf8(unsigned char byte) { return kGlyphsUtf8[byte]; }

// Appends the glyph of `byte` to `out` in UTF-8.
void AppendGlyphUtf8(unsigned char byte, std::string& out);

// Whether `byte` is printable ASCII (32 to 126): its own glyph, in UTF-8 as in code page 437.
// One comparison, so that a loop may test every byte without a branch.
constexpr bool IsPrintableAscii(unsigned char byte) {
  return static_cast<unsigned char>(byte - ' ') <= '~' - ' ';
}

#endif  // KELVO_CONSOLE_CP437_H_
