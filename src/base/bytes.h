// Byte values: the bytes that mean something in the text of the line files and on the screen,
// and the size of the blocks that the line files are read and written in.
#ifndef KELVO_BASE_BYTES_H_
#define KELVO_BASE_BYTES_H_

#include <cstddef>

inline constexpr unsigned char kNul = 0;
inline constexpr unsigned char kLf = 10;  // line feed
inline constexpr unsigned char kCr = 13;  // carriage return
// The end-of-file mark: the text of a line file ends at its first one.
inline constexpr unsigned char kEndOfFileMark = 26;

// The line files read and write in blocks of this many bytes.
inline constexpr std::size_t kBlockSize = 512;

#endif  // KELVO_BASE_BYTES_H_
