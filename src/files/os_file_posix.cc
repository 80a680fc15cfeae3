/*
 * Opens, checks, locks, reads, writes and copies files through one descriptor per OsFile, with
 * POSIX and Linux calls. A failed call usually hands errno to Raise, which throws the failure
 * FailureFor picks for that error and that kind of call. Seek, Read, Write and PutBack work at the
 * descriptor's file position, while ReadAt, WriteAt and CopyTo take offsets and leave it alone.
 * Identity is decided by device and inode on the open descriptor, so a name that is replaced
 * meanwhile shows up as a different file.
 */
#include "files/os_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <source_location>
#include <thread>
#include <utility>

#include "base/failure.h"
#include "files/os_directory.h"
#include "files/posix_failure.h"
#include "files/read_count.h"

// The call matters for two groups here: ENOENT is a missing path for a scan but a missing file
// otherwise, and ENOSPC is kTooManyFiles for kCreate but kDiskFull for kWrite.
FailureNumber FailureFor(int error, Call call) {
  switch (error) {
    case ENOENT:
      return call == Call::kScan ? FailureNumber::kPathNotFound : FailureNumber::kFileNotFound;
    case ENOTDIR:
      return FailureNumber::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return FailureNumber::kTooManyFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:
      return FailureNumber::kPathFileAccessError;
    case EROFS:
    case ETXTBSY:
    case ENOLCK:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Compiled in only where the two values differ, since equal case labels are an error.
    case EWOULDBLOCK:
#endif
      return FailureNumber::kPermissionDenied;
    case ENOMEM:
      return FailureNumber::kOutOfMemory;
    case ENOSPC:
    case EDQUOT:
      // A file that cannot be created for want of room: the directory is full.
      return call == Call::kCreate ? FailureNumber::kTooManyFiles : FailureNumber::kDiskFull;
    case EFBIG:
      return FailureNumber::kDiskFull;
    case EIO:
      return FailureNumber::kDeviceIoError;
    case ENXIO:
    case ENODEV:
      // Opening a socket or a device node that has no device: no regular file either way.
      return call == Call::kOpenRead || call == Call::kOpenUpdate
                 ? FailureNumber::kPathFileAccessError
                 : FailureNumber::kDeviceUnavailable;
    case ENOMEDIUM:
      return FailureNumber::kDiskNotReady;
    case EMEDIUMTYPE:
      return FailureNumber::kDiskMediaError;
    default:
      return DefaultFailure(call);
  }
}

// The failure carries the raw error along with the number it was mapped to.
[[noreturn]] void Raise(int error, Call call, std::source_location where) {
  throw Failure(FailureFor(error, call), error, where);
}

namespace {

// Whether status is that of the file that standard output writes to.
bool IsStandardOutput(const struct stat& status) {
  struct stat output;
  // An inode number is unique only within its device, so both must match. With standard output
  // closed, fstat fails and the answer is false.
  return fstat(STDOUT_FILENO, &output) == 0 && output.st_dev == status.st_dev &&
         output.st_ino == status.st_ino;
}

// Opens name without following a symbolic link and non-blocking, so that a FIFO or a device
// cannot hold the program up, and checks what was opened: a regular file that standard output
// does not write to, and with one name only where single_name asks for it. The descriptor stays
// non-blocking.
int OpenRegular(const std::string& name, int flags, Call call, bool single_name) {
  // O_NOFOLLOW guards only the last part of the path; a link there fails with ELOOP, which becomes
  // kPathFileAccessError. O_NOCTTY keeps a terminal from becoming the controlling one before the
  // check below refuses it.
  const int fd = open(name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) Raise(errno, call);
  struct stat opened;
  if (fstat(fd, &opened) != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    close(fd);
    Raise(error, call);
  }
  // Judged by the descriptor, not the name, so the file checked is the file used. A second hard
  // link matters for updates, as a write would change the file under its other name too.
  if (!S_ISREG(opened.st_mode) || (single_name && opened.st_nlink > 1) ||
      IsStandardOutput(opened)) {
    close(fd);
    throw Failure(FailureNumber::kPathFileAccessError);
  }
  return fd;
}

}  // namespace

OsFile OsFile::OpenForReading(const std::string& name) {
  return OsFile(OpenRegular(name, O_RDONLY, Call::kOpenRead, false));
}

OsFile OsFile::OpenForUpdate(const std::string& name) {
  return OsFile(OpenRegular(name, O_RDWR, Call::kOpenUpdate, true));
}

OsFile OsFile::CreateForUpdate(const std::string& name) {
  // O_EXCL makes an existing entry, even a dangling link, fail with EEXIST instead of being
  // opened. The umask narrows 0666.
  const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) Raise(errno, Call::kCreate);
  return OsFile(fd);
}

// Polls, because flock itself takes no time limit. The deadline is looked at only after a failed
// attempt, so a bound of zero still tries once. The lock is advisory and belongs to the open file
// description, which a descriptor from Duplicate shares.
void OsFile::Lock(std::chrono::milliseconds bound) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) Raise(errno, Call::kLock);
    if (std::chrono::steady_clock::now() >= give_up) {
      throw Failure(FailureNumber::kPermissionDenied);
    }
    std::this_thread::sleep_for(kLockRetry);
  }
}

// Tells whether name still leads to this open file or has since been renamed away or replaced. A
// lookup that fails for whatever reason counts as no, and a symbolic link is compared as itself,
// not as its target.
bool OsFile::IsNamed(const std::string& name) {
  struct stat opened;
  struct stat named;
  if (fstat(fd_, &opened) != 0) Raise(errno, Call::kRead);
  if (fstatat(AT_FDCWD, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

std::uint64_t OsFile::Length() {
  struct stat status;
  if (fstat(fd_, &status) != 0) Raise(errno, Call::kRead);
  return static_cast<std::uint64_t>(status.st_size);
}

void OsFile::Seek(std::uint64_t offset) {
  if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) Raise(errno, Call::kRead);
}

// May return fewer bytes than asked for; zero for a non-empty span means the end of the file.
std::size_t OsFile::Read(std::span<char> into) {
  ssize_t got;
  do {
    got = read(fd_, into.data(), into.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) Raise(errno, Call::kRead);
  CountBytesRead(static_cast<std::size_t>(got));
  return static_cast<std::size_t>(got);
}

void OsFile::Write(std::string_view bytes) {
  ssize_t put;
  do {
    put = write(fd_, bytes.data(), bytes.size());
  } while (put < 0 && errno == EINTR);
  if (put < 0) Raise(errno, Call::kWrite);
  // A short write sets no errno, so it is reported as a full disk without one. The bytes that did
  // go in stay in the file, and the position has moved past them.
  if (static_cast<std::size_t>(put) < bytes.size()) throw Failure(FailureNumber::kDiskFull);
}

void OsFile::Sync() {
  if (fsync(fd_) != 0) Raise(errno, Call::kWrite);
}

// Offset 0 and length 0 cover the whole file. This only starts writing out dirty pages: it neither
// waits for them nor flushes metadata, so Sync is still needed for durability.
void OsFile::StartSync() noexcept { sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE); }

// Cuts or extends the file to length, then rewrites bytes at offset. With length 100, offset 90
// and ten bytes, a file grown to 150 is cut to 100 and bytes 90 to 99 are restored. Being
// noexcept, it gives up silently at the first error, and the position is left wherever it got to.
void OsFile::PutBack(std::uint64_t length, std::uint64_t offset, std::string_view bytes) noexcept {
  if (ftruncate(fd_, static_cast<off_t>(length)) != 0) return;
  if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return;
  while (!bytes.empty()) {
    const ssize_t put = write(fd_, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  fsync(fd_);
}

void OsFile::Close() {
  // Cleared before closing, so that a later Close or CloseQuietly does nothing even when this one
  // throws.
  const int fd = std::exchange(fd_, -1);
  // Linux has already released the descriptor when close reports EINTR; a retry could close one
  // that another thread has just been given.
  if (fd >= 0 && close(fd) != 0 && errno != EINTR) Raise(errno, Call::kClose);
}

void OsFile::CloseQuietly() noexcept {
  if (fd_ >= 0) close(std::exchange(fd_, -1));
}

// Kinds other than these three keep the default that FileStatus starts with.
FileStatus StatusOf(const struct stat& status) {
  FileStatus file;
  if (S_ISREG(status.st_mode)) {
    file.kind = FileStatus::Kind::kRegular;
  } else if (S_ISDIR(status.st_mode)) {
    file.kind = FileStatus::Kind::kDirectory;
  } else if (S_ISLNK(status.st_mode)) {
    file.kind = FileStatus::Kind::kSymbolicLink;
  }
  file.device = status.st_dev;
  file.inode = status.st_ino;
  // Keeps the permission, set-id and sticky bits and drops the file type.
  file.mode = status.st_mode & 07777;
  file.owner = status.st_uid;
  file.group = status.st_gid;
  file.links = status.st_nlink;
  file.size = static_cast<std::uint64_t>(status.st_size);
  file.modified_ns = status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec;
  file.changed_ns = status.st_ctim.tv_sec * 1000000000LL + status.st_ctim.tv_nsec;
  return file;
}

// The lookup starts at the open directory, so renaming that directory does not misdirect it.
// Unlike OpenRegular, this accepts whatever kind of file it finds; Status tells the caller which.
OsFile OsFile::OpenInDirectory(const OsDirectory& directory, const std::string& name) {
  const int fd = openat(directory.fd_, name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) Raise(errno, Call::kOpenRead);
  return OsFile(fd);
}

// name comes in as the prefix and goes out as the name created. The prefix is copied because each
// try overwrites name.
OsFile OsFile::CreateInDirectory(const OsDirectory& directory, std::string& name) {
  const std::string prefix = name;
  for (int tries = 1;; ++tries) {
    name = WithRandomLetters(prefix);
    const int fd = openat(directory.fd_, name.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd >= 0) return OsFile(fd);
    // Only a name already taken is worth another try, and the last try raises that as well.
    if (errno != EEXIST || tries == kFreshNameTries) Raise(errno, Call::kCreate);
  }
}

OsFile OsFile::CreateScratch(const OsDirectory& directory) {
  int fd = openat(directory.fd_, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  if (fd >= 0) return OsFile(fd);
  // These errors mean that the file system or kernel does not offer O_TMPFILE; anything else is a
  // real failure.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) Raise(errno, Call::kCreate);
  // A file system without unnamed files: a named one, its name removed at once.
  std::string name = ".kelvo-scratch.";
  OsFile file = CreateInDirectory(directory, name);
  // The data stays reachable through the descriptor and is freed when the last one closes.
  directory.RemoveQuietly(name);
  return file;
}

// The copy shares the file position and any flock lock with this descriptor, so seeking in one
// moves the other, and the lock lasts until both are closed.
OsFile OsFile::Duplicate() const {
  const int fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) Raise(errno, Call::kOpenRead);
  return OsFile(fd);
}

FileStatus OsFile::Status() const {
  struct stat status;
  if (fstat(fd_, &status) != 0) Raise(errno, Call::kRead);
  return StatusOf(status);
}

bool OsFile::IsWritable() const {
  struct stat status;
  if (fstat(fd_, &status) != 0) Raise(errno, Call::kRead);
  // Checked first because root would pass the access test below even on a file with no write bit.
  if ((status.st_mode & 0222) == 0) return false;
  // The empty path with AT_EMPTY_PATH asks about the descriptor itself, and AT_EACCESS uses the
  // effective user and group.
  return faccessat(fd_, "", W_OK, AT_EMPTY_PATH | AT_EACCESS) == 0;
}

bool OsFile::IsNamedIn(const OsDirectory& directory, const std::string& name) const {
  struct stat opened;
  struct stat named;
  if (fstat(fd_, &opened) != 0) Raise(errno, Call::kRead);
  if (fstatat(directory.fd_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

std::size_t OsFile::ReadAt(std::span<char> into, std::uint64_t offset) {
  ssize_t got;
  do {
    got = pread(fd_, into.data(), into.size(), static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) Raise(errno, Call::kRead);
  CountBytesRead(static_cast<std::size_t>(got));
  return static_cast<std::size_t>(got);
}

void OsFile::CopyTo(OsFile& to, std::uint64_t from, std::uint64_t at, std::uint64_t length) {
  off_t in = static_cast<off_t>(from);
  off_t out = static_cast<off_t>(at);
  std::uint64_t left = length;
  while (left > 0) {
    // The kernel advances in and out itself; the buffered path below must do so by hand.
    const ssize_t copied = copy_file_range(fd_, &in, to.fd_, &out, left, 0);
    if (copied > 0) {
      left -= static_cast<std::uint64_t>(copied);
      continue;
    }
    // The source ended before length bytes were copied.
    if (copied == 0) throw Failure(FailureNumber::kDiskFull);
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      Raise(errno, Call::kWrite);
    }
    // Where the kernel cannot copy between these two files: through a buffer.
    char buffer[65536];
    // If each read is full, 150000 bytes go as 65536, 65536 and 18928. Every pass tries the kernel
    // copy again first.
    const std::size_t wanted =
        left < sizeof buffer ? static_cast<std::size_t>(left) : sizeof buffer;
    const std::size_t got = ReadAt({buffer, wanted}, static_cast<std::uint64_t>(in));
    if (got == 0) throw Failure(FailureNumber::kDiskFull);
    to.WriteAt({buffer, got}, static_cast<std::uint64_t>(out));
    in += static_cast<off_t>(got);
    out += static_cast<off_t>(got);
    left -= got;
  }
}

// Carries on after a partial write, where Write would fail.
void OsFile::WriteAt(std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t put = pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) Raise(errno, Call::kWrite);
    if (put == 0) throw Failure(FailureNumber::kDiskFull);
    bytes.remove_prefix(static_cast<std::size_t>(put));
    offset += static_cast<std::uint64_t>(put);
  }
}

void OsFile::SetOwnersAndMode(const OsFile& like, std::uint32_t owner, std::uint32_t group,
                              std::uint32_t mode) {
  struct stat status;
  if (fstat(fd_, &status) != 0) Raise(errno, Call::kRead);
  // Skipped when nothing changes, since an unprivileged process may be refused. It comes before
  // the mode because changing owners can clear the set-id bits.
  if ((status.st_uid != owner || status.st_gid != group) && fchown(fd_, owner, group) != 0) {
    Raise(errno, Call::kWrite);
  }
  // The access control list: the original's, or none, so that one given by a default list of
  // the directory cannot grant more than the mode.
  static constexpr char kAccessList[] = "system.posix_acl_access";
  // A list that does not fit fails with ERANGE and is raised as a read failure, not cut short.
  char list[4096];
  const ssize_t length = fgetxattr(like.fd_, kAccessList, list, sizeof list);
  if (length >= 0) {
    if (fsetxattr(fd_, kAccessList, list, static_cast<std::size_t>(length), 0) != 0) {
      Raise(errno, Call::kWrite);
    }
  } else if (errno != ENODATA && errno != ENOTSUP) {
    Raise(errno, Call::kRead);
  } else if (fremovexattr(fd_, kAccessList) != 0 && errno != ENODATA && errno != ENOTSUP) {
    Raise(errno, Call::kWrite);
  }
  // Last, because setting an access control list also alters the permission bits.
  if (fchmod(fd_, mode) != 0) Raise(errno, Call::kWrite);
}

void OsFile::SetModificationTime(std::int64_t modified_ns) {
  // The access time is left as it is. A value of 2000000005 splits into 2 seconds and 5
  // nanoseconds, the reverse of the sum in StatusOf.
  const timespec times[2] = {{0, UTIME_OMIT},
                             {static_cast<time_t>(modified_ns / 1000000000LL),
                              static_cast<long>(modified_ns % 1000000000LL)}};
  if (futimens(fd_, times) != 0) Raise(errno, Call::kWrite);
}
