// Preloaded into the program under test: closing a regular file that is open for reading and
// writing (the appender's file) closes it and then reports an I/O error, so that the orderly
// end fails while the failure trap is at work. With CLOSE_FAULT_SKIP=n in the environment the
// rule is another: the first n closes of regular files succeed, and every later one, whatever
// the file was opened for, closes the file and reports the error.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

extern "C" int close(int fd) {
  using CloseFunction = int (*)(int);
  static const auto real_close = reinterpret_cast<CloseFunction>(dlsym(RTLD_NEXT, "close"));
  static const char* const skip = std::getenv("CLOSE_FAULT_SKIP");
  static long closes_left = skip != nullptr ? std::strtol(skip, nullptr, 10) : -1;
  struct stat status;
  const int flags = fcntl(fd, F_GETFL);
  const bool regular = flags >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  bool fail = regular && (flags & O_ACCMODE) == O_RDWR;
  if (closes_left >= 0) {
    fail = regular && closes_left == 0;
    if (regular && closes_left > 0) --closes_left;
  }
  const int result = real_close(fd);
  if (fail && result == 0) {
    errno = EIO;
    return -1;
  }
  return result;
}
