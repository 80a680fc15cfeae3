// The part of the OS file layer that is the same on every platform: the failure of a call where
// the system's error names none, fresh names, and an OsFile's ownership of its descriptor.
#include "files/os_file.h"

#include <random>
#include <utility>

#include "files/os_file_common.h"

FailureNumber DefaultFailure(Call call) {
  switch (call) {
    case Call::kOpenRead:
      return FailureNumber::kFileNotFound;
    case Call::kCreate:
    case Call::kWrite:
      return FailureNumber::kPathFileAccessError;
    case Call::kLock:
      return FailureNumber::kPermissionDenied;
    default:
      return FailureNumber::kDeviceIoError;
  }
}

std::string WithRandomLetters(std::string_view prefix) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::minstd_rand random(std::random_device{}());
  std::string name(prefix);
  for (int i = 0; i < 8; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

OsFile::OsFile(OsFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OsFile& OsFile::operator=(OsFile&& other) noexcept {
  if (this != &other) {
    CloseQuietly();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OsFile::~OsFile() { CloseQuietly(); }
