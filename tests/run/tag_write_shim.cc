// Preloaded into the program under test: the first write to a regular file open for reading and
// writing (the appender's file, the first bytes of the tag line) is disturbed as the environment
// variable KELVO_TAG_WRITE_SHIM asks:
//   "sigterm"  half the bytes are written, SIGTERM is raised at the process, then the rest;
//   "hold"     the file "holding" is made in the current directory, and the write waits until
//              a file "release" appears there (60 s at most), so the run holds its file open.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

using WriteFunction = ssize_t (*)(int, const void*, size_t);

bool first_write_seen = false;

bool IsUpdatedRegularFile(int fd) {
  struct stat status;
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) == O_RDWR && fstat(fd, &status) == 0 &&
         S_ISREG(status.st_mode);
}

// Writes all of bytes, as the program's own write would have.
bool WriteAll(WriteFunction real_write, int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t put = real_write(fd, bytes, size);
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buffer, size_t size) {
  static const auto real_write = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
  if (first_write_seen || size == 0 || !IsUpdatedRegularFile(fd)) {
    return real_write(fd, buffer, size);
  }
  first_write_seen = true;
  const char* const mode = std::getenv("KELVO_TAG_WRITE_SHIM");
  const char* const bytes = static_cast<const char*>(buffer);
  if (mode != nullptr && std::strcmp(mode, "sigterm") == 0) {
    const size_t half = size / 2;
    if (!WriteAll(real_write, fd, bytes, half)) return -1;
    raise(SIGTERM);
    if (!WriteAll(real_write, fd, bytes + half, size - half)) return -1;
    return static_cast<ssize_t>(size);
  }
  if (mode != nullptr && std::strcmp(mode, "hold") == 0) {
    const int marker = open("holding", O_WRONLY | O_CREAT, 0644);
    if (marker >= 0) close(marker);
    for (int waited = 0; waited < 6000 && access("release", F_OK) != 0; ++waited) usleep(10000);
  }
  return real_write(fd, buffer, size);
}
