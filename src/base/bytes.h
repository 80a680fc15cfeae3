// Byte values: the bytes that mean something in the text of the line files and on the screen,
// the line end that the programs write, and the size of the blocks that the line files are read
// and written in.
#ifndef KELVO_BASE_BYTES_H_
#define KELVO_BASE_BYTES_H_

#include <cstddef>
#include <string_view>

inline constexpr unsigned char kNul = 0;
inline constexpr unsigned char kBell = 7;
inline constexpr unsigned char kTab = 9;
inline constexpr unsigned char kLf = 10;  // line feed
inline constexpr unsigned char kHome = 11;
inline constexpr unsigned char kFormFeed = 12;
inline constexpr unsigned char kCr = 13;  // carriage return
// The end-of-file mark: the text of a line file ends at its first one.
inline constexpr unsigned char kEndOfFileMark = 26;

// The bytes given as a text: kTextOf<kBell> is the one byte that rings the bell.
template <unsigned char... kBytes>
inline constexpr char kBytesOf[] = {static_cast<char>(kBytes)...};
template <unsigned char... kBytes>
inline constexpr std::string_view kTextOf{kBytesOf<kBytes...>, sizeof...(kBytes)};

// The line end that the programs write: CR LF.
inline constexpr std::string_view kLineEnd = kTextOf<kCr, kLf>;

// The line files read and write in blocks of this many bytes.
inline constexpr std::size_t kBlockSize = 512;

#endif  // KELVO_BASE_BYTES_H_
