/*
 * Puts a failure into words, preferring a nonzero system error to its text.
 */
#include "tag/failure_words.h"

#include "base/system_error_text.h"

std::string FailureWords(const Failure& failure) {
  if (failure.SystemError() != 0) return SystemErrorText(failure.SystemError());
  return std::string(failure.Text());
}
