// FailureInChild: a body of test code run in a child process of its own, for the conditions that
// must not outlast the body (a resource limit, a changed user).
#ifndef KELVO_TESTS_SUPPORT_FAILURE_IN_CHILD_H_
#define KELVO_TESTS_SUPPORT_FAILURE_IN_CHILD_H_

#include <functional>

#include "support/child_process.h"
#include "support/line_files.h"

// Runs body in a child process and gives what FailureOf would give there; 254 when body threw
// something other than a Failure, and 128 plus the signal when the child was killed.
inline int FailureInChild(const std::function<void()>& body) {
  return RunInChild([&] { return FailureOf(body); }).exit_status;
}

#endif  // KELVO_TESTS_SUPPORT_FAILURE_IN_CHILD_H_
