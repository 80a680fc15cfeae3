// Reads a description file of 256 MiB line by line and reports the peak memory of the process
// before and after, and the bytes read. It fails when the peak grows by more than 2 MiB or when
// the file is not read exactly once: a reader must never hold a file whole.
//
// The file is sparse: a first line, then a hole of NUL bytes, which the reader skips, and a last
// line behind it, so that every byte of it passes through the reader.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/line_reader.h"
#include "support/read_counter.h"
#include "support/scratch_dir.h"

namespace {

constexpr std::uint64_t kFileSize = std::uint64_t{256} << 20;
constexpr long kAllowedGrowthKib = 2048;

long PeakMemoryKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

bool MakeSparseFile(const char* name) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  const std::string first = "first\r\n";
  const std::string last = "last\r\n";
  const bool made =
      write(fd, first.data(), first.size()) == static_cast<ssize_t>(first.size()) &&
      ftruncate(fd, static_cast<off_t>(kFileSize - last.size())) == 0 &&
      pwrite(fd, last.data(), last.size(), static_cast<off_t>(kFileSize - last.size())) ==
          static_cast<ssize_t>(last.size());
  return close(fd) == 0 && made;
}

}  // namespace

int main() {
  const ScratchDir dir;
  std::filesystem::current_path(dir.Path());
  const bool made = MakeSparseFile("file_id.diz");

  const long peak_before = PeakMemoryKib();
  const std::uint64_t read_before = BytesReadFromFiles();
  std::vector<std::string> lines;
  if (made) {
    LineReader reader;
    reader.Open("file_id.diz");
    while (!reader.AtEnd()) lines.push_back(reader.ReadLine());
    reader.Close();
  }
  const std::uint64_t bytes_read = BytesReadFromFiles() - read_before;
  const long peak_after = PeakMemoryKib();

  std::filesystem::current_path("/");

  std::printf("file of %llu bytes: %llu bytes read, peak memory %ld KiB before, %ld KiB after\n",
              static_cast<unsigned long long>(kFileSize),
              static_cast<unsigned long long>(bytes_read), peak_before, peak_after);
  const bool flat = peak_before > 0 && peak_after - peak_before <= kAllowedGrowthKib;
  const bool whole = bytes_read == kFileSize && lines == std::vector<std::string>{"first", "last"};
  if (!made || !flat || !whole) {
    std::printf("FAILED:%s%s%s\n", made ? "" : " could not make the file",
                flat ? "" : " memory grew", whole ? "" : " file not read exactly once");
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
