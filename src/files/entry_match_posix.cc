#include "files/entry_match.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/failure.h"
#include "files/os_directory.h"
#include "files/posix_failure.h"

namespace {

// FindDirectoryEntry in the directory at_fd (AT_FDCWD for the current one); listable: whether the
// directory can be read at all.
std::optional<std::string> FindEntryIn(int at_fd, bool listable, std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    throw Failure(FailureNumber::kBadFileNameOrNumber);
  }
  // An entry spelled exactly as name is the one to take, and is found without a scan.
  struct stat exact;
  if (fstatat(at_fd, std::string(name).c_str(), &exact, AT_SYMLINK_NOFOLLOW) == 0) {
    return std::string(name);
  }
  DIR* opened = nullptr;
  if (listable) {
    const int fd = openat(at_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      opened = fdopendir(fd);
      if (opened == nullptr) close(fd);
    }
  } else {
    errno = EACCES;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> directory(opened, closedir);
  if (!directory && errno == EACCES) {
    for (const std::string& spelling : {InLowerCase(name), InCapitals(name)}) {
      struct stat status;
      if (fstatat(at_fd, spelling.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return spelling;
    }
    return std::nullopt;
  }
  if (!directory) Raise(errno, Call::kScan);
  EntryMatch match(name);
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(directory.get());
    if (entry == nullptr) {
      if (errno != 0) Raise(errno, Call::kScan);
      return match.Best();
    }
    match.Offer(entry->d_name);
  }
}

}  // namespace

std::optional<std::string> FindDirectoryEntry(std::string_view name) {
  return FindEntryIn(AT_FDCWD, true, name);
}

std::optional<std::string> FindDirectoryEntry(const OsDirectory& directory, std::string_view name) {
  return FindEntryIn(directory.fd_, directory.listable_, name);
}
