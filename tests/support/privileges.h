// Privileges: the steps a test may need beyond an ordinary process, which a system may refuse even
// to root (a chroot, a container, a namespace without the privilege): becoming another user, and
// a mount namespace of the process's own. Each step is made in the forked child that needs it: it
// makes only system calls and gives 0, or the errno of the call that was refused. WhyRefused tries
// a step first in a child of its own and says what was refused, for the test to skip with; the
// test decides from the step itself, never from who runs it.
#ifndef KELVO_TESTS_SUPPORT_PRIVILEGES_H_
#define KELVO_TESTS_SUPPORT_PRIVILEGES_H_

#include <sys/types.h>

#include <string>

// The unprivileged user and group that tests run as: nobody and nogroup.
inline constexpr uid_t kNobody = 65534;

// Makes the calling process user and group kNobody, with no supplementary group.
int BecomeNobody() noexcept;

// Moves the calling process into a mount namespace of its own in which every mount is private, so
// that what it mounts is seen by no other process.
int EnterPrivateMountNamespace() noexcept;

// A step and what its refusal means.
struct PrivilegedStep {
  const char* refusal;
  int (*make)() noexcept;
};
inline constexpr PrivilegedStep kBecomeNobody{"cannot become user 65534", BecomeNobody};
inline constexpr PrivilegedStep kPrivateMountNamespace{"no private mount namespace",
                                                       EnterPrivateMountNamespace};

// Tries `step` in a child process of its own: empty when it was made, otherwise what its refusal
// means and the system's reason, such as "cannot become user 65534: Operation not permitted".
std::string WhyRefused(const PrivilegedStep& step);

#endif  // KELVO_TESTS_SUPPORT_PRIVILEGES_H_
