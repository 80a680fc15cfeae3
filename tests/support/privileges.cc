/*
 * Changes the calling process's identity or mounts, or tries such a step in a forked child so that
 * the caller keeps its own.
 */
#include "support/privileges.h"

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/child_process.h"

int BecomeNobody() noexcept {
  // Groups go first and the user last: after setuid the process may no longer change its groups.
  if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) return errno;
  return 0;
}

int EnterPrivateMountNamespace() noexcept {
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return errno;
  }
  return 0;
}

std::string WhyRefused(const PrivilegedStep& step) {
  const int refused = ChildProcess([&step] { return step.make(); }).Wait();
  if (refused == 0) return {};
  return std::string(step.refusal) + ": " + std::strerror(refused);
}
