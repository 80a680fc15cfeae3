#include "tag/failure_words.h"

#include "files/os_file.h"

std::string FailureWords(const Failure& failure) {
  if (failure.SystemError() != 0) return SystemErrorText(failure.SystemError());
  return std::string(failure.Text());
}
