// Code page 437: the glyph that each of the 256 byte values shows on the text screen.
//
// The table gives every byte its Unicode character, the PC glyphs included: the faces, card
// suits, arrows and triangles of bytes 1 to 31, the house of byte 127, and the accented letters,
// box-drawing pieces, shades and symbols of bytes 128 to 255. Byte 0 shows as a blank.
#ifndef KELVO_CONSOLE_CP437_H_
#define KELVO_CONSOLE_CP437_H_

#include <string>

// The Unicode character that shows the glyph of `byte`.
char32_t Cp437Glyph(unsigned char byte);

// Appends the glyph of `byte` to `out` in UTF-8.
void AppendGlyphUtf8(unsigned char byte, std::string& out);

#endif  // KELVO_CONSOLE_CP437_H_
