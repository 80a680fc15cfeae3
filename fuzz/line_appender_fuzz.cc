// LineAppender over arbitrary files and texts: afterwards the file must hold exactly the bytes
// that the append rules give. The input is read as
//   byte 0: the number of lines to write (low two bits, 0 to 3); top bit with an empty file: the
//           file does not exist at all and Open creates it;
//   bytes 1-2: the length of the file before, little-endian, cut to what the input holds;
//   then the file, then the texts: each but the last preceded by its length in units of 4 bytes
//   (so that texts beyond the 512-byte write buffer occur), the last one taking the rest.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "files/line_appender.h"
#include "support/scratch_dir.h"

namespace {

constexpr char kCr = 13;
constexpr char kLf = 10;
constexpr char kEndOfFileMark = 26;
constexpr std::size_t kSearchLength = 128;

// The append rules, written afresh: the append point is the first byte 26 among the last 128
// bytes, else the end. A CR LF goes ahead of the first text when the byte in front of a non-zero
// append point is neither CR nor LF. Each text and a CR LF are written from the append point on;
// bytes of the old file beyond what is written stay.
std::string ModelFile(std::string_view before, const std::vector<std::string_view>& texts) {
  if (texts.empty()) return std::string(before);
  const std::size_t from = before.size() > kSearchLength ? before.size() - kSearchLength : 0;
  std::size_t point = before.find(kEndOfFileMark, from);
  if (point == std::string_view::npos) point = before.size();
  std::string after(before.substr(0, point));
  if (point > 0 && before[point - 1] != kCr && before[point - 1] != kLf) after += "\r\n";
  for (const std::string_view text : texts) {
    after += text;
    after += "\r\n";
  }
  if (after.size() < before.size()) after += before.substr(after.size());
  return after;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The files of every input in one directory in memory, the current one.
  static const ScratchDir scratch(ScratchDir::Place::kMemory);
  std::filesystem::current_path(scratch.Path());
  if (size < 3) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_count = data[0] & 3;
  const std::size_t wanted = static_cast<std::size_t>(data[1]) | (std::size_t{data[2]} << 8);
  input.remove_prefix(3);
  const std::string_view before = input.substr(0, std::min(wanted, input.size()));
  input.remove_prefix(before.size());
  std::vector<std::string_view> texts;
  for (std::size_t i = 0; i < line_count; ++i) {
    std::size_t length = input.size();
    if (i + 1 < line_count && !input.empty()) {
      length = std::min<std::size_t>(4 * static_cast<unsigned char>(input[0]), input.size() - 1);
      input.remove_prefix(1);
    }
    texts.push_back(input.substr(0, length));
    input.remove_prefix(length);
  }

  scratch.Empty();
  const bool create = before.empty() && (data[0] & 0x80) != 0;
  if (!create) scratch.Write("file_id.diz", before);

  LineAppender appender;
  appender.Open("file_id.diz");
  for (const std::string_view text : texts) appender.WriteLine(text);
  appender.Close();

  if (scratch.Read(create ? "FILE_ID.DIZ" : "file_id.diz") != ModelFile(before, texts)) {
    std::fprintf(stderr, "mismatch: the file differs from the model\n");
    std::abort();
  }
  return 0;
}
