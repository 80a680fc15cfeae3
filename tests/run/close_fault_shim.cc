// Preloaded into the program under test: closing a regular file that is open for reading and
// writing (the appender's file) closes it and then reports an I/O error, so that the orderly
// end fails while the failure trap is at work.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

extern "C" int close(int fd) {
  using CloseFunction = int (*)(int);
  static const auto real_close = reinterpret_cast<CloseFunction>(dlsym(RTLD_NEXT, "close"));
  struct stat status;
  const int flags = fcntl(fd, F_GETFL);
  const bool fail = flags >= 0 && (flags & O_ACCMODE) == O_RDWR && fstat(fd, &status) == 0 &&
                    S_ISREG(status.st_mode);
  const int result = real_close(fd);
  if (fail && result == 0) {
    errno = EIO;
    return -1;
  }
  return result;
}
