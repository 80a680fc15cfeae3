// Colour names: the sixteen colours of the PC text palette by their colour numbers. A colour
// number is 0 to 31; 16 to 31 are the same sixteen colours blinking. The background is always
// black.
#ifndef KELVO_BASE_COLOUR_H_
#define KELVO_BASE_COLOUR_H_

enum PcColour : int {
  kBlack = 0,
  kBlue = 1,
  kGreen = 2,
  kCyan = 3,
  kRed = 4,
  kMagenta = 5,
  kBrown = 6,
  kLightGrey = 7,
  kDarkGrey = 8,
  kLightBlue = 9,
  kLightGreen = 10,
  kLightCyan = 11,
  kLightRed = 12,
  kLightMagenta = 13,
  kYellow = 14,
  kWhite = 15,
};

// Added to a colour number, makes the colour blink.
inline constexpr int kBlinking = 16;
// The highest colour number.
inline constexpr int kLastColour = 31;

// The PC palette's colours 0 to 7 (black, blue, green, cyan, red, magenta, brown, light grey) and
// the colour numbers of a terminal's sequences (black, red, green, yellow, blue, magenta, cyan,
// white) differ only in that blue and red trade places: each as the other, either way.
inline constexpr int kRedAndBlueSwapped[8] = {0, 4, 2, 6, 1, 5, 3, 7};

#endif  // KELVO_BASE_COLOUR_H_
