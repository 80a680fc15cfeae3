// FailureInChild: a body of test code run in a child process of its own, for the conditions that
// must not outlast the body (a resource limit, a changed user).
#ifndef KELVO_TESTS_SUPPORT_FAILURE_IN_CHILD_H_
#define KELVO_TESTS_SUPPORT_FAILURE_IN_CHILD_H_

#include <functional>
#include <optional>

#include "support/child_process.h"
#include "support/line_files.h"

// Runs body in a child process and gives what FailureOf would give there. A child that ends
// otherwise gives a number that no failure has: 254 when body threw something other than a
// Failure, 128 plus the signal when the child was killed.
inline std::optional<FailureNumber> FailureInChild(const std::function<void()>& body) {
  const int status = RunInChild([&] {
                       const std::optional<FailureNumber> failure = FailureOf(body);
                       return failure ? static_cast<int>(*failure) : 0;
                     }).exit_status;
  if (status == 0) return kNoFailure;
  return static_cast<FailureNumber>(status);
}

#endif  // KELVO_TESTS_SUPPORT_FAILURE_IN_CHILD_H_
