// Failure: the one failure type of the program.
//
// Every operation either succeeds or throws a Failure; none returns an error code. A Failure
// carries a failure number from the fixed table below, whose text is fixed with it, and the
// place in the source where it was raised, which the unhandled-failure report prints as its
// location note. A failure that a system call reported also keeps the system's own error code,
// so that a program can name the system's reason beside the failure. Failure is thrown by value
// and never derived from.
#ifndef KELVO_BASE_FAILURE_H_
#define KELVO_BASE_FAILURE_H_

#include <source_location>
#include <string_view>

enum class FailureNumber : unsigned char {
  kIllegalFunctionCall = 5,
  kOverflow = 6,
  kOutOfMemory = 7,
  kOutOfStringSpace = 14,
  kDeviceFault = 25,
  kBadFileNameOrNumber = 52,
  kFileNotFound = 53,
  kFileAlreadyOpen = 55,
  kDeviceIoError = 57,
  kDiskFull = 61,
  kInputPastEndOfFile = 62,
  kTooManyFiles = 67,
  kDeviceUnavailable = 68,
  kPermissionDenied = 70,
  kDiskNotReady = 71,
  kDiskMediaError = 72,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
};

// The fixed text of a failure number, e.g. "File not found" for FailureNumber::kFileNotFound.
std::string_view FailureText(FailureNumber number);

class Failure {
 public:
  // The default argument records the place of the `throw Failure(...)` expression itself.
  explicit Failure(FailureNumber number,
                   std::source_location where = std::source_location::current()) noexcept
      : number_(number), where_(where) {}
  // system_error: the error code that the system call gave (errno, or the last error on Windows).
  Failure(FailureNumber number, int system_error,
          std::source_location where = std::source_location::current()) noexcept
      : number_(number), system_error_(system_error), where_(where) {}

  FailureNumber Number() const noexcept { return number_; }
  std::string_view Text() const noexcept { return FailureText(number_); }
  const std::source_location& Where() const noexcept { return where_; }
  // The system's error code, or 0 when the failure did not come from a system call.
  int SystemError() const noexcept { return system_error_; }

 private:
  FailureNumber number_;
  int system_error_ = 0;
  std::source_location where_;
};

#endif  // KELVO_BASE_FAILURE_H_
