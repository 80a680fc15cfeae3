/*
 * Maps each failure number to its fixed message with a single switch that keeps no state, so
 * Failure::Text can look the words up on demand and a Failure need carry only the number.
 */
#include "base/failure.h"

// The views are of string literals, so they stay valid for the whole run and nobody has to free or
// copy them. The switch has no default label, which lets a compiler warn when an enumerator is
// added without its text.
std::string_view FailureText(FailureNumber number) {
  switch (number) {
    case FailureNumber::kIllegalFunctionCall:
      return "Illegal function call";
    case FailureNumber::kOverflow:
      return "Overflow";
    case FailureNumber::kOutOfMemory:
      return "Out of memory";
    case FailureNumber::kOutOfStringSpace:
      return "Out of string space";
    case FailureNumber::kDeviceFault:
      return "Device fault";
    case FailureNumber::kBadFileNameOrNumber:
      return "Bad file name or number";
    case FailureNumber::kFileNotFound:
      return "File not found";
    case FailureNumber::kFileAlreadyOpen:
      return "File already open";
    case FailureNumber::kDeviceIoError:
      return "Device I/O error";
    case FailureNumber::kDiskFull:
      return "Disk full";
    case FailureNumber::kInputPastEndOfFile:
      return "Input past end of file";
    case FailureNumber::kTooManyFiles:
      return "Too many files";
    case FailureNumber::kDeviceUnavailable:
      return "Device unavailable";
    case FailureNumber::kPermissionDenied:
      return "Permission denied";
    case FailureNumber::kDiskNotReady:
      return "Disk not ready";
    case FailureNumber::kDiskMediaError:
      return "Disk-media error";
    case FailureNumber::kPathFileAccessError:
      return "Path/File access error";
    case FailureNumber::kPathNotFound:
      return "Path not found";
  }
  // Reached only by a value that is no enumerator, such as 1 cast to FailureNumber.
  return "Unprintable error";
}
