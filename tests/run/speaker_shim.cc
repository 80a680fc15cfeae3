// Preloaded into the program under test: makes standard output a Linux virtual console as far as
// the tone output can tell (the keyboard type request answers), records every pitch given to the
// console's speaker in the file that KELVO_SPEAKER_LOG names, one decimal number a line, and sends
// the process SIGTERM the first time the speaker is switched on.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/kd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <string>

namespace {

using IoctlFunction = int (*)(int, unsigned long, ...);

bool signalled = false;

void Record(unsigned long pitch) {
  const char* const log = std::getenv("KELVO_SPEAKER_LOG");
  if (log == nullptr) return;
  const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd < 0) return;
  const std::string line = std::to_string(pitch) + "\n";
  (void)!write(fd, line.data(), line.size());
  close(fd);
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  void* const argument = va_arg(arguments, void*);
  va_end(arguments);
  if (fd == STDOUT_FILENO && request == KDGKBTYPE) {
    *static_cast<char*>(argument) = KB_101;
    return 0;
  }
  if (fd == STDOUT_FILENO && request == KIOCSOUND) {
    const auto pitch = reinterpret_cast<unsigned long>(argument);
    Record(pitch);
    // To the process, not the calling thread: the tone's timing thread keeps signals away.
    if (pitch != 0 && !signalled) {
      signalled = true;
      kill(getpid(), SIGTERM);
    }
    return 0;
  }
  static const auto real_ioctl = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "ioctl"));
  return real_ioctl(fd, request, argument);
}
