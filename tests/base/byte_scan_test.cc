#include "base/byte_scan.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace {

bool IsLineFileSpecial(unsigned char byte) {
  return byte == 13 || byte == 10 || byte == 0 || byte == 26;
}

bool IsLayoutControl(unsigned char byte) { return byte >= 9 && byte <= 13; }

bool IsC0Code(unsigned char byte) { return byte < 32; }

bool IsLinePartEnd(unsigned char byte) { return IsLineFileSpecial(byte) || IsLayoutControl(byte); }

struct Scan {
  const char* name;
  std::size_t (*find)(std::string_view);
  bool (*in_set)(unsigned char);
};

constexpr Scan kScans[] = {
    {"FindLineFileSpecial", FindLineFileSpecial, IsLineFileSpecial},
    {"FindLineFileSpecialByWords", FindLineFileSpecialByWords, IsLineFileSpecial},
    {"FindLayoutControl", FindLayoutControl, IsLayoutControl},
    {"FindLayoutControlByWords", FindLayoutControlByWords, IsLayoutControl},
    {"FindLinePartEnd", FindLinePartEnd, IsLinePartEnd},
    {"FindLinePartEndByWords", FindLinePartEndByWords, IsLinePartEnd},
    {"FindC0Code", FindC0Code, IsC0Code},
    {"FindC0CodeByWords", FindC0CodeByWords, IsC0Code},
};

// Every byte value outside the set, over and over: the neighbours of each set value (8, 14, 25,
// 27), 1 above a 0 and the bytes with the high bit set all stand beside the byte placed.
std::string Background(const Scan& scan, std::size_t length) {
  std::string bytes;
  for (unsigned value = 0; bytes.size() < length; value = (value + 1) % 256) {
    if (!scan.in_set(static_cast<unsigned char>(value))) bytes += static_cast<char>(value);
  }
  return bytes;
}

// Each byte value at each position of runs of every length up to beyond four vectors, starting
// at every alignment, with and without a byte of the set behind it.
TEST(ByteScanTest, FindsTheFirstByteOfItsSetAtEveryPositionAndValue) {
  constexpr std::size_t kMaxLength = 70;
  constexpr std::size_t kAlignments = 16;
  for (const Scan& scan : kScans) {
    SCOPED_TRACE(scan.name);
    const std::string background = Background(scan, kMaxLength + kAlignments);
    for (std::size_t start = 0; start < kAlignments; ++start) {
      for (std::size_t length = 0; length <= kMaxLength; ++length) {
        std::string bytes = background.substr(start, length);
        ASSERT_EQ(scan.find(bytes), length) << "start " << start << " length " << length;
        if (start != 0 && start != 7) continue;  // Every position and value on two alignments.
        // One buffer for every run, so that the loop costs no allocation (which is slow under
        // Wine). The background is made of bytes outside the set, so the first one of the set is
        // the byte placed when it is of the set, else the later one, else none.
        std::string run;
        for (std::size_t position = 0; position < length; ++position) {
          for (int value = 0; value < 256; ++value) {
            const bool placed = scan.in_set(static_cast<unsigned char>(value));
            for (const bool later : {false, true}) {
              run.assign(bytes);
              run[position] = static_cast<char>(value);
              if (later) run.back() = scan.in_set(13) ? '\r' : '\t';
              const std::size_t expected = placed ? position : later ? length - 1 : length;
              ASSERT_EQ(scan.find(run), expected)
                  << "start " << start << " length " << length << " position " << position
                  << " value " << value << (later ? " with a later one" : "");
            }
          }
        }
      }
    }
  }
}

// The scans look only at the bytes they are given: a byte of the set right behind the end of
// the view is not found.
TEST(ByteScanTest, StopsAtTheEndOfTheView) {
  const std::string bytes = std::string(40, 'x') + "\r\t\n";
  for (const Scan& scan : kScans) {
    SCOPED_TRACE(scan.name);
    for (std::size_t length = 0; length <= 40; ++length) {
      EXPECT_EQ(scan.find(std::string_view(bytes).substr(0, length)), length);
    }
  }
}

// The whole lines at the start of every string of up to 200 bytes over an alphabet of the
// bytes that matter, a tab and a letter, each at every alignment of the scan's 64-byte chunks:
// both scans give the length that a line-by-line reading of the rule gives.
TEST(ByteScanTest, FindsTheWholeLinesAtTheStart) {
  const auto expected = [](std::string_view bytes) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const char byte = bytes[i];
      if (byte == '\0' || byte == '\x1a' || byte == '\n') break;
      if (byte != '\r') continue;
      if (i + 1 == bytes.size() || bytes[i + 1] != '\n') break;
      end = ++i + 1;
    }
    return end;
  };
  constexpr char kAlphabet[] = {'a', 'a', 'a', '\t', '\r', '\n', '\r', '\n', '\0', '\x1a'};
  unsigned random = 1;
  std::string bytes;
  for (int round = 0; round < 20000; ++round) {
    random = random * 1103515245u + 12345u;
    const std::size_t length = random >> 8 & 255;
    bytes.clear();
    // Mostly whole lines, so that long runs of them are met, with a byte of any kind now and then.
    while (bytes.size() < length) {
      random = random * 1103515245u + 12345u;
      if ((random >> 16) % 8 == 0) {
        bytes += kAlphabet[(random >> 20) % sizeof kAlphabet];
      } else {
        bytes += std::string((random >> 20) % 70, 'x') + "\r\n";
      }
    }
    bytes.resize(length);
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(FindWholeLinesEnd(bytes), expected(bytes));
    ASSERT_EQ(FindWholeLinesEndByWords(bytes), expected(bytes));
  }
}

}  // namespace
