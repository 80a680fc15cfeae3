#include "files/start_up.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "files/posix_failure.h"

void OpenMissingStandardStreams() noexcept {
  // One look at all three: a closed descriptor comes back as POLLNVAL.
  pollfd streams[] = {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
  if (poll(streams, 3, 0) < 0) {
    for (pollfd& stream : streams) {
      const bool closed = fcntl(stream.fd, F_GETFD) < 0 && errno == EBADF;
      stream.revents = static_cast<short>(closed ? POLLNVAL : 0);
    }
  }
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
    if ((streams[stream].revents & POLLNVAL) == 0) continue;
    // The lower streams are open, so the lowest free number, the one opened now, is this one.
    if (open("/dev/null", O_RDWR) >= 0) continue;
    // Else one end of a pipe whose other end is closed at once: standard input at its end, the
    // outputs refusing every write, so that nothing the program writes can fill the pipe.
    int ends[2];
    if (pipe(ends) != 0) continue;
    if (stream != STDIN_FILENO) dup2(ends[1], stream);
    close(ends[1]);
  }
}

std::string CurrentDirectory() {
  std::string path(256, '\0');
  while (getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE) Raise(errno, Call::kScan);
    path.resize(path.size() * 2);
  }
  path.resize(path.find('\0'));
  return path;
}
