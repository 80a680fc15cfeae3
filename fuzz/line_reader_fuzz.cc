// LineReader over arbitrary file contents: the lines it gives, and the failure for a line over
// the limit, must be those of the short model of the reading rules below. An input whose first
// byte is 0xFF is repeated to well over the line limit, so that long lines and the
// limit are reached too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "files/line_reader.h"
#include "support/scratch_dir.h"

namespace {

constexpr char kCr = 13;
constexpr char kLf = 10;
constexpr char kNul = 0;
constexpr char kEndOfFileMark = 26;
constexpr std::size_t kStretchedSize = 40000;
constexpr std::uint8_t kStretchMark = 0xFF;

// The reading rules, written afresh: the text ends at the first byte 26; CR or CR LF ends a line;
// an LF, and any LFs right behind it, stay in the line, and so does the byte after them unless it
// is NUL (a CR there does not end the line); other NULs are skipped. Bytes left after the last
// line end make one more line, even when they are NULs only.
std::vector<std::string> ModelLines(std::string_view file) {
  const std::string_view text = file.substr(0, file.find(kEndOfFileMark));
  std::vector<std::string> lines;
  std::string line;
  bool open = false;
  for (std::size_t i = 0; i < text.size();) {
    const char byte = text[i++];
    open = true;
    if (byte == kCr) {
      if (i < text.size() && text[i] == kLf) ++i;
      lines.push_back(line);
      line.clear();
      open = false;
    } else if (byte == kLf) {
      line += byte;
      while (i < text.size() && text[i] == kLf) line += text[i++];
      if (i < text.size()) {
        const char after = text[i++];
        if (after != kNul) line += after;
      }
    } else if (byte != kNul) {
      line += byte;
    }
  }
  if (open) lines.push_back(line);
  return lines;
}

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "mismatch: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The files of every input in one directory in memory, the current one.
  static const ScratchDir scratch(ScratchDir::Place::kMemory);
  std::filesystem::current_path(scratch.Path());
  std::string file(reinterpret_cast<const char*>(data), size);
  if (size > 1 && data[0] == kStretchMark) {
    const std::string unit = file.substr(1);
    file.clear();
    while (file.size() < kStretchedSize) file += unit;
  }
  scratch.Write("file_id.diz", file);

  const std::vector<std::string> expected = ModelLines(file);
  std::size_t over_limit = expected.size();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i].size() > LineReader::kMaxLineLength) {
      over_limit = i;
      break;
    }
  }

  LineReader reader;
  reader.Open("FILE_ID.DIZ");
  std::size_t index = 0;
  try {
    while (!reader.AtEnd()) {
      const std::string line = reader.ReadLine();
      Check(index < over_limit, "a line over the limit was given");
      Check(line == expected[index], "line differs from the model");
      ++index;
    }
    Check(index == expected.size(), "fewer lines than the model");
    try {
      reader.ReadLine();
      Check(false, "ReadLine at the end gave a line");
    } catch (const Failure& failure) {
      Check(failure.Number() == FailureNumber::kInputPastEndOfFile, "ReadLine at the end: not 62");
    }
  } catch (const Failure& failure) {
    Check(index == over_limit && failure.Number() == FailureNumber::kIllegalFunctionCall,
          "unexpected failure");
  }
  reader.Close();
  return 0;
}
