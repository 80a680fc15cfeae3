/*
 * Builds the printable form in one pass over the bytes. Bytes below 0x80 are settled by a switch;
 * from 0x80 up, SequenceLength first decides whether a whole UTF-8 sequence starts there, and the
 * byte is copied, escaped or passed on with its sequence accordingly.
 */
#include "tag/shown_path.h"

#include <cstddef>

#include "files/os_directory.h"

namespace {

// Two, three and three bits from the top, so three digits hold a whole byte: 0x9B gives 2, 3, 3
// and is shown as \233.
void PutOctal(std::string& shown, unsigned char byte) {
  shown += '\\';
  shown += static_cast<char>('0' + (byte >> 6));
  shown += static_cast<char>('0' + ((byte >> 3) & 7));
  shown += static_cast<char>('0' + (byte & 7));
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence of two to four bytes at the start of bytes, or 0.
std::size_t SequenceLength(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(0);
  std::size_t length;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 only code points past
  // U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The second byte's range shrinks for four leads: after 0xE0 and 0xF0 to refuse overlong
    // forms, after 0xED surrogates, after 0xF4 code points past U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size is tested first, so that at(1) is not read past the end.
  if (bytes.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!IsContinuation(at(i))) return 0;
  }
  return length;
}

}  // namespace

std::string ShownPath(std::string_view path) {
  std::string shown;
  shown.reserve(path.size());
  for (std::size_t i = 0; i < path.size();) {
    const unsigned char byte = static_cast<unsigned char>(path[i]);
    if (byte >= 0x80) {
      const std::size_t length = SequenceLength(path.substr(i));
      if (length == 0) {
        if (byte <= 0x9F) {
          PutOctal(shown, byte);
        } else {
          shown += path[i];
        }
        // Only this byte is consumed; the next may start a valid sequence.
        ++i;
      } else if (byte == 0xC2 && static_cast<unsigned char>(path[i + 1]) <= 0x9F) {
        PutOctal(shown, byte);
        PutOctal(shown, static_cast<unsigned char>(path[i + 1]));
        i += 2;
      } else {
        shown.append(path.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (byte) {
      case '\\':
        // Where the backslash separates the components of a path, it is one.
        shown += IsPathSeparator('\\') ? "\\" : "\\\\";
        break;
      case '\n':
        shown += "\\n";
        break;
      case '\t':
        shown += "\\t";
        break;
      case '\r':
        shown += "\\r";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          PutOctal(shown, byte);
        } else {
          shown += path[i];
        }
    }
    ++i;
  }
  return shown;
}
