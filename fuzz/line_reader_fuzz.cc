// LineReader over arbitrary file contents: the lines it gives, whole and in parts, and the
// failure for a line over the limit, must be those of the short model of the reading rules below.
// The parts, printed on a redirected console as the run prints them, must give the bytes that
// PrintLine gives for the model's lines, from the first column or behind a text that the input's
// second byte sets, across every block boundary. An input whose first byte is 0xFF is repeated
// to well over the line limit, so that long lines and the limit are reached too.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "base/text_part.h"
#include "console/terminal_device.h"
#include "console/text_console.h"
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

bool IsPlain(char byte) {
  return byte != kNul && byte != kEndOfFileMark && (byte < 9 || byte > 13);
}

// Standard output as a file in memory, for the consoles of every input, and what went to it.
class CapturedOutput {
 public:
  CapturedOutput() : fd_(memfd_create("stdout", 0)) {
    Check(fd_ >= 0 && dup2(fd_, STDOUT_FILENO) == STDOUT_FILENO, "no standard output in memory");
  }
  TerminalDevice& Device() { return device_; }
  // What was written since the last call.
  std::string Take() {
    std::string bytes(static_cast<std::size_t>(lseek(STDOUT_FILENO, 0, SEEK_CUR)), '\0');
    Check(pread(STDOUT_FILENO, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()),
          "output not read back");
    Check(ftruncate(STDOUT_FILENO, 0) == 0 && lseek(STDOUT_FILENO, 0, SEEK_SET) == 0,
          "output not emptied");
    return bytes;
  }

 private:
  int fd_;
  TerminalDevice device_;
};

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

  // The run's loop on a redirected console, and the model's lines printed whole; a line over the
  // limit is shown by neither.
  static CapturedOutput output;
  const std::string before(size > 1 ? data[1] % 100 : 0, '>');
  {
    TextConsole console(output.Device());
    console.PrintText(before);
    for (std::size_t i = 0; i < over_limit; ++i) console.PrintLine(expected[i]);
    console.PrintText("|");
    console.Flush();
  }
  const std::string whole = output.Take();
  {
    TextConsole console(output.Device());
    console.PrintText(before);
    reader.Open("file_id.diz");
    try {
      while (!reader.AtEnd()) {
        const TextPart part = reader.ReadTextPart();
        if (part.whole_lines) {
          Check(part.text.size() >= 2 && part.text.ends_with("\r\n"), "whole lines end otherwise");
        } else {
          for (const char byte : part.text) {
            Check(IsPlain(byte) == part.plain, "a part that is plain holds a byte 9 to 13, or not");
          }
        }
        console.PrintTextPart(part);
      }
    } catch (const Failure& failure) {
      Check(failure.Number() == FailureNumber::kIllegalFunctionCall, "unexpected failure in parts");
    }
    reader.Close();
    console.PrintText("|");
    console.Flush();
  }
  Check(output.Take() == whole, "the lines in parts are printed otherwise than whole");
  return 0;
}
