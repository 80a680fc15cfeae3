#include "base/byte_scan.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "base/bytes.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KELVO_BYTE_SCAN_SSE2 1
#endif

namespace {

using Word = std::uint64_t;

constexpr Word kOnes = ~Word{0} / 255;   // 0x0101...01
constexpr Word kHighBits = kOnes * 128;  // 0x8080...80
constexpr Word kLowBits = kOnes * 127;   // 0x7f7f...7f

constexpr bool IsLineFileSpecial(unsigned char byte) {
  return byte == kCr || byte == kLf || byte == kNul || byte == kEndOfFileMark;
}

constexpr bool IsLayoutControl(unsigned char byte) { return byte >= kTab && byte <= kCr; }

constexpr unsigned char kFirstAfterC0 = 32;

constexpr bool IsC0Code(unsigned char byte) { return byte < kFirstAfterC0; }

constexpr bool IsLinePartEnd(unsigned char byte) {
  return IsLineFileSpecial(byte) || IsLayoutControl(byte);
}

Word Load(const char* at) {
  Word word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Nonzero exactly when some byte of `word` is 0.
constexpr Word HasZeroByte(Word word) { return (word - kOnes) & ~word & kHighBits; }

constexpr Word HasLineFileSpecial(Word word) {
  return HasZeroByte(word) | HasZeroByte(word ^ (kOnes * kLf)) | HasZeroByte(word ^ (kOnes * kCr)) |
         HasZeroByte(word ^ (kOnes * kEndOfFileMark));
}

// Nonzero exactly when some byte b of `word` has below < b < above (both at most 128).
constexpr Word HasByteBetween(Word word, Word below, Word above) {
  const Word low = word & kLowBits;
  return (kOnes * (127 + above) - low) & ~word & (low + kOnes * (127 - below)) & kHighBits;
}

constexpr Word HasLayoutControl(Word word) {
  return HasByteBetween(word, Word{kTab} - 1, Word{kCr} + 1);
}

// Nonzero exactly when some byte of `word` is below 32.
constexpr Word HasC0Code(Word word) { return (word - kOnes * kFirstAfterC0) & ~word & kHighBits; }

constexpr Word HasLinePartEnd(Word word) {
  return HasLayoutControl(word) | HasZeroByte(word) | HasZeroByte(word ^ (kOnes * kEndOfFileMark));
}

// The words say whether a word holds a byte of the set, the bytes say which one is first, so
// that the answer does not depend on the order of bytes in a word.
template <Word (*HasAny)(Word), bool (*IsInSet)(unsigned char)>
std::size_t ScanByWords(const char* data, std::size_t offset, std::size_t size) {
  while (size - offset >= sizeof(Word) && HasAny(Load(data + offset)) == 0) {
    offset += sizeof(Word);
  }
  // The last word of the run, overlapping what has been looked at (which holds none of the set).
  if (offset < size && size - offset < sizeof(Word) && size >= sizeof(Word) &&
      HasAny(Load(data + size - sizeof(Word))) == 0) {
    return size;
  }
  while (offset < size && !IsInSet(static_cast<unsigned char>(data[offset]))) ++offset;
  return offset;
}

#ifdef KELVO_BYTE_SCAN_SSE2

using Vector = __m128i;
constexpr std::size_t kVectorBytes = sizeof(Vector);

Vector Splat(unsigned char byte) { return _mm_set1_epi8(static_cast<char>(byte)); }

int LineFileSpecialMask(Vector bytes) {
  const Vector line_ends =
      _mm_or_si128(_mm_cmpeq_epi8(bytes, Splat(kCr)), _mm_cmpeq_epi8(bytes, Splat(kLf)));
  const Vector others = _mm_or_si128(_mm_cmpeq_epi8(bytes, Splat(kNul)),
                                     _mm_cmpeq_epi8(bytes, Splat(kEndOfFileMark)));
  return _mm_movemask_epi8(_mm_or_si128(line_ends, others));
}

int LayoutControlMask(Vector bytes) {
  // b - 9 <= 4, unsigned, is 9 <= b <= 13.
  const Vector shifted = _mm_sub_epi8(bytes, Splat(kTab));
  const Vector span = Splat(static_cast<unsigned char>(kCr - kTab));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(shifted, span), shifted));
}

int C0CodeMask(Vector bytes) {
  // min(b, 31) == b is b <= 31.
  return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, Splat(kFirstAfterC0 - 1)), bytes));
}

int LinePartEndMask(Vector bytes) { return LineFileSpecialMask(bytes) | LayoutControlMask(bytes); }

template <int (*Mask)(Vector), Word (*HasAny)(Word), bool (*IsInSet)(unsigned char)>
std::size_t ScanByVectors(std::string_view bytes) {
  const char* const data = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t offset = 0;
  while (size - offset >= kVectorBytes) {
    const int mask = Mask(_mm_loadu_si128(reinterpret_cast<const Vector*>(data + offset)));
    if (mask != 0) {
      return offset + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    }
    offset += kVectorBytes;
  }
  if (offset == size || size < kVectorBytes)
    return ScanByWords<HasAny, IsInSet>(data, offset, size);
  // The last 16 bytes of the run, overlapping what has been looked at (which holds none of the
  // set), so that the first byte found lies at or behind offset.
  const std::size_t last = size - kVectorBytes;
  const int mask = Mask(_mm_loadu_si128(reinterpret_cast<const Vector*>(data + last)));
  if (mask == 0) return size;
  return last + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
}

#endif

// The whole lines from `end` on, one line at a time, each found by `find`.
std::size_t WholeLinesEndByLines(std::string_view bytes, std::size_t end,
                                 std::size_t (*find)(std::string_view)) {
  for (;;) {
    const std::size_t special = end + find(bytes.substr(end));
    if (bytes.size() - special < 2 || bytes[special] != kCr || bytes[special + 1] != kLf) {
      return end;
    }
    end = special + 2;
  }
}

}  // namespace

std::size_t FindLineFileSpecialByWords(std::string_view bytes) {
  return ScanByWords<HasLineFileSpecial, IsLineFileSpecial>(bytes.data(), 0, bytes.size());
}

std::size_t FindLayoutControlByWords(std::string_view bytes) {
  return ScanByWords<HasLayoutControl, IsLayoutControl>(bytes.data(), 0, bytes.size());
}

std::size_t FindLinePartEndByWords(std::string_view bytes) {
  return ScanByWords<HasLinePartEnd, IsLinePartEnd>(bytes.data(), 0, bytes.size());
}

std::size_t FindWholeLinesEndByWords(std::string_view bytes) {
  return WholeLinesEndByLines(bytes, 0, FindLineFileSpecialByWords);
}

std::size_t FindC0CodeByWords(std::string_view bytes) {
  return ScanByWords<HasC0Code, IsC0Code>(bytes.data(), 0, bytes.size());
}

#ifdef KELVO_BYTE_SCAN_SSE2

// Over 64 bytes at a time, a bit for each byte: the CRs, the LFs and the bytes that no whole line
// holds (NUL, 26). Every LF must stand right behind a CR and every CR right before an LF; the
// whole lines end behind the last LF ahead of the first byte where that fails. The rest, fewer
// than 64 bytes, is looked at line by line; what lies between the last line end and it holds
// none of the four bytes but a CR in its last byte.
std::size_t FindWholeLinesEnd(std::string_view bytes) {
  constexpr std::size_t kChunk = 64;
  const char* const data = bytes.data();
  std::size_t end = 0;
  std::size_t offset = 0;
  std::uint64_t carried_cr = 0;  // a CR in the last byte of the chunk before
  for (; bytes.size() - offset >= kChunk; offset += kChunk) {
    std::uint64_t cr = 0;
    std::uint64_t lf = 0;
    std::uint64_t stray = 0;
    for (std::size_t part = 0; part < kChunk / kVectorBytes; ++part) {
      const Vector vector =
          _mm_loadu_si128(reinterpret_cast<const Vector*>(data + offset + part * kVectorBytes));
      const auto bits = [&](Vector mask) {
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(mask)))
               << (part * kVectorBytes);
      };
      cr |= bits(_mm_cmpeq_epi8(vector, Splat(kCr)));
      lf |= bits(_mm_cmpeq_epi8(vector, Splat(kLf)));
      stray |= bits(_mm_or_si128(_mm_cmpeq_epi8(vector, Splat(kNul)),
                                 _mm_cmpeq_epi8(vector, Splat(kEndOfFileMark))));
    }
    const std::uint64_t wrong = stray | (lf ^ (cr << 1 | carried_cr));
    const std::uint64_t line_ends =
        wrong == 0 ? lf : lf & ((std::uint64_t{1} << std::countr_zero(wrong)) - 1);
    if (line_ends != 0) {
      end = offset + kChunk - static_cast<std::size_t>(std::countl_zero(line_ends));
    }
    if (wrong != 0) return end;
    carried_cr = cr >> (kChunk - 1);
  }
  if (carried_cr != 0) {
    if (offset == bytes.size() || data[offset] != kLf) return end;
    end = offset + 1;
  }
  return WholeLinesEndByLines(bytes, end, FindLineFileSpecial);
}

std::size_t FindC0Code(std::string_view bytes) {
  return ScanByVectors<C0CodeMask, HasC0Code, IsC0Code>(bytes);
}

std::size_t FindLinePartEnd(std::string_view bytes) {
  return ScanByVectors<LinePartEndMask, HasLinePartEnd, IsLinePartEnd>(bytes);
}

std::size_t FindLineFileSpecial(std::string_view bytes) {
  return ScanByVectors<LineFileSpecialMask, HasLineFileSpecial, IsLineFileSpecial>(bytes);
}

std::size_t FindLayoutControl(std::string_view bytes) {
  return ScanByVectors<LayoutControlMask, HasLayoutControl, IsLayoutControl>(bytes);
}

#else

std::size_t FindLineFileSpecial(std::string_view bytes) {
  return FindLineFileSpecialByWords(bytes);
}

std::size_t FindLayoutControl(std::string_view bytes) { return FindLayoutControlByWords(bytes); }

std::size_t FindLinePartEnd(std::string_view bytes) { return FindLinePartEndByWords(bytes); }

std::size_t FindC0Code(std::string_view bytes) { return FindC0CodeByWords(bytes); }

std::size_t FindWholeLinesEnd(std::string_view bytes) { return FindWholeLinesEndByWords(bytes); }

#endif
