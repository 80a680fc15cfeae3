// AppendPoint: where a line goes behind the text of a file, and whether that text ends with the
// line already.
//
// The append point is the first byte 26 among the last kSearchLength bytes of the file, or the end
// of the file when there is none there. When the byte in front of a non-zero append point is
// neither CR nor LF, a CR LF is due ahead of the line, so that the line never continues the last
// line of the text. The text ends with a line when the bytes ahead of the append point end with it
// and CR LF, on a line of its own: at the start of the file, or behind a CR or LF (told for a line
// that is not empty).
//
// All of this is decided from the window of the file's last bytes that AppendWindowStart names,
// so that a caller reads no more than that.
#ifndef KELVO_FILES_APPEND_POINT_H_
#define KELVO_FILES_APPEND_POINT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

struct AppendPoint {
  std::uint64_t offset = 0;   // where the line is written
  bool line_end_due = false;  // whether a CR LF goes ahead of it
  bool ends_with_line = false;
};

// How far back from the end of a file the append point is looked for.
inline constexpr std::size_t kSearchLength = 128;

// The offset of the first byte of the window for a file of `length` bytes and a line of
// `line_length` bytes.
std::uint64_t AppendWindowStart(std::uint64_t length, std::size_t line_length);

// window: the bytes of the file from AppendWindowStart(length, line.size()) to its end.
AppendPoint FindAppendPoint(std::string_view window, std::uint64_t length, std::string_view line);

#endif  // KELVO_FILES_APPEND_POINT_H_
