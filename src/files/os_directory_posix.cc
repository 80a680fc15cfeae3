/*
 * Holds a directory as a descriptor and resolves names against it with the *at system calls, so
 * renaming the path above it does not redirect later calls. Opens by path and by name both go
 * through OpenDirectoryAt, which also reports whether the directory can be listed; that flag
 * travels with the descriptor through moves and duplicates until Entries consults it. Raise gets
 * errno with a Call value, which picks the failure number where the error names none.
 */
#include "files/os_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "base/failure.h"
#include "files/posix_failure.h"

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC;

// Opens a directory at name of at_fd for listing, or, where it may be searched but not read, for
// look-ups only.
std::pair<int, bool> OpenDirectoryAt(int at_fd, const char* name, int flags) {
  int fd = openat(at_fd, name, kDirectoryFlags | flags);
  if (fd >= 0) return {fd, true};
  if (errno != EACCES) Raise(errno, Call::kScan);
  // O_PATH needs no read permission on the directory itself, so one of mode 0311 opens here with
  // false. O_DIRECTORY must stay: O_PATH with O_NOFOLLOW alone would open a symbolic link itself.
  fd = openat(at_fd, name, O_PATH | O_DIRECTORY | O_CLOEXEC | flags);
  if (fd < 0) Raise(errno, Call::kScan);
  return {fd, false};
}

}  // namespace

// The source is left at -1, so its destructor closes nothing.
OsDirectory::OsDirectory(OsDirectory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), listable_(other.listable_) {}

OsDirectory& OsDirectory::operator=(OsDirectory&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    listable_ = other.listable_;
  }
  return *this;
}

OsDirectory::~OsDirectory() {
  if (fd_ >= 0) close(fd_);
}

OsDirectory OsDirectory::Open(const std::string& path) {
  const auto [fd, listable] = OpenDirectoryAt(AT_FDCWD, path.empty() ? "." : path.c_str(), 0);
  return OsDirectory(fd, listable);
}

OsDirectory OsDirectory::OpenSubdirectory(const std::string& name) const {
  const auto [fd, listable] = OpenDirectoryAt(fd_, name.c_str(), O_NOFOLLOW);
  return OsDirectory(fd, listable);
}

OsDirectory OsDirectory::OpenParent(const FileStatus& expected) const {
  OsDirectory parent = [&] {
    const auto [fd, listable] = OpenDirectoryAt(fd_, "..", O_NOFOLLOW);
    return OsDirectory(fd, listable);
  }();
  // After a move, ".." leads to the new parent, hence the comparison of device and inode. parent
  // already owns the descriptor, so the throw closes it.
  if (!parent.Status().SameFile(expected)) throw Failure(FailureNumber::kPathNotFound);
  return parent;
}

OsDirectory OsDirectory::Duplicate() const {
  const int fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) Raise(errno, Call::kScan);
  return OsDirectory(fd, listable_);
}

FileStatus OsDirectory::Status() const {
  struct stat status;
  if (fstat(fd_, &status) != 0) Raise(errno, Call::kScan);
  return StatusOf(status);
}

std::vector<DirectoryEntry> OsDirectory::Entries() const {
  if (!listable_) Raise(EACCES, Call::kScan);
  // The stream reads through a duplicate, from the start (a directory that may be read but not
  // searched can be listed so, where opening "." in it would be refused).
  const int fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) Raise(errno, Call::kScan);
  // On success the stream owns fd and closedir closes it; on failure fd is still ours to close,
  // with errno saved first because close may change it.
  std::unique_ptr<DIR, int (*)(DIR*)> directory(fdopendir(fd), closedir);
  if (!directory) {
    const int error = errno;
    close(fd);
    Raise(error, Call::kScan);
  }
  // A duplicate shares its read position with fd_, so without this a second call would start at
  // the end and return nothing.
  rewinddir(directory.get());
  std::vector<DirectoryEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = readdir(directory.get());
    if (entry == nullptr) {
      if (errno != 0) Raise(errno, Call::kScan);
      return entries;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    bool is_directory = entry->d_type == DT_DIR;
    // Some file systems leave the type out. An entry that vanishes before fstatat is still listed,
    // as no directory.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat status;
      is_directory =
          fstatat(fd_, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
    }
    entries.push_back({std::string(name), is_directory});
  }
}

std::optional<FileStatus> OsDirectory::EntryStatus(const std::string& name) const {
  struct stat status;
  if (fstatat(fd_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return StatusOf(status);
  if (errno == ENOENT) return std::nullopt;
  Raise(errno, Call::kOpenRead);
}

void OsDirectory::Exchange(const std::string& first, const std::string& second) const {
  if (renameat2(fd_, first.c_str(), fd_, second.c_str(), RENAME_EXCHANGE) == 0) return;
  // No support in the file system (EINVAL) or in the kernel (ENOSYS).
  if (errno == EINVAL || errno == ENOSYS) throw Failure(FailureNumber::kIllegalFunctionCall, errno);
  Raise(errno, Call::kWrite);
}

void OsDirectory::Rename(const std::string& from, const std::string& to) const {
  // An existing file at to is replaced, whereas the Windows form fails then.
  if (renameat(fd_, from.c_str(), fd_, to.c_str()) != 0) Raise(errno, Call::kWrite);
}

bool OsDirectory::MoveOver(const std::string& from, OsFile&, const std::string& to,
                           OsFile& to_file) const {
  if (!to_file.IsNamedIn(*this, to)) return false;
  Rename(from, to);
  return true;
}

void OsDirectory::Remove(const std::string& name) const {
  if (unlinkat(fd_, name.c_str(), 0) != 0) Raise(errno, Call::kWrite);
}

void OsDirectory::RemoveQuietly(const std::string& name) const noexcept {
  unlinkat(fd_, name.c_str(), 0);
}

void OsDirectory::Sync() const {
  // EBADF comes from a look-up-only descriptor, EINVAL from a file system that cannot sync
  // directories; both count as done.
  if (fsync(fd_) != 0 && errno != EINVAL && errno != EBADF) Raise(errno, Call::kWrite);
}

void OsDirectory::SyncFileSystem() const {
  if (syncfs(fd_) != 0) Raise(errno, Call::kWrite);
}

bool OsDirectory::CanSyncFileSystem() noexcept { return true; }

std::pair<std::string, std::string> SplitPath(const std::string& path) {
  // "/x" gives "/" and "x", "up/" gives "up/" and ""; the two parts joined always restore path.
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::string JoinPath(const std::string& path, const std::string& name) {
  // A slash added to an empty path would lead to the root.
  if (path.empty()) return name;
  return path.back() == '/' ? path + name : path + "/" + name;
}

bool IsPathSeparator(char c) { return c == '/'; }
