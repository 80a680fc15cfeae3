/*
 * Wraps flock to run one stored action when a lock is refused.
 */
#include "support/refused_lock.h"

#include <dlfcn.h>
#include <sys/file.h>

#include <cerrno>
#include <utility>

namespace {

std::function<void()> pending;

}  // namespace

void AfterRefusedLock(std::function<void()> action) { pending = std::move(action); }

extern "C" int flock(int fd, int operation) {
  static const auto real = reinterpret_cast<int (*)(int, int)>(dlsym(RTLD_NEXT, "flock"));
  const int result = real(fd, operation);
  if (result != 0 && errno == EWOULDBLOCK && pending) {
    const int refused = errno;
    // Emptying pending before the call keeps a flock refused inside the action from running it
    // again.
    const std::function<void()> action = std::exchange(pending, nullptr);
    action();
    errno = refused;
  }
  return result;
}
