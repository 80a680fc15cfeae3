/*
 * Checks how Cp437Glyph turns a byte into a Unicode character and how AppendGlyphUtf8 adds that
 * character to a string as UTF-8.
 */
#include "console/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

TEST(Cp437Test, NamedGlyphs) {
  const struct {
    unsigned char byte;
    char32_t glyph;
  } cases[] = {
      {0, U' '},        {1, U'\u263A'},   {7, U'\u2022'},   {13, U'\u266A'},  {26, U'\u2192'},
      {27, U'\u2190'},  {31, U'\u25BC'},  {'A', U'A'},      {127, U'\u2302'}, {128, U'\u00C7'},
      {158, U'\u20A7'}, {175, U'\u00BB'}, {176, U'\u2591'}, {196, U'\u2500'}, {219, U'\u2588'},
      {224, U'\u03B1'}, {254, U'\u25A0'}, {255, U'\u00A0'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.byte});
    EXPECT_EQ(Cp437Glyph(c.byte), c.glyph);
  }
}

TEST(Cp437Test, EveryByteButZeroHasItsOwnGlyph) {
  std::set<char32_t> glyphs;
  // Byte 0 is left out because it shows as a blank, the same glyph as byte 32; with it, 256 bytes
  // would still give 255 glyphs.
  for (int byte = 1; byte < 256; ++byte)
    glyphs.insert(Cp437Glyph(static_cast<unsigned char>(byte)));
  EXPECT_EQ(glyphs.size(), 255u);
}

TEST(Cp437Test, Utf8OfOneTwoAndThreeBytes) {
  const struct {
    unsigned char byte;
    std::string utf8;
  } cases[] = {{'~', "~"}, {175, "\xc2\xbb"}, {196, "\xe2\x94\x80"}, {0, " "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.byte});
    // The leading x shows that the bytes are appended and that earlier content stays.
    std::string out = "x";
    AppendGlyphUtf8(c.byte, out);
    EXPECT_EQ(out, "x" + c.utf8);
  }
}
