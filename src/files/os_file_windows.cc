// OsFile on Windows: the files of the line files reached through the Win32 file calls.
//
// Names are UTF-8 in the program and UTF-16 at the system. Every file is opened with every share
// mode granted, so no other program is kept from reading, writing, renaming or deleting it, and
// with FILE_FLAG_OPEN_REPARSE_POINT, so that a symbolic link or a junction is opened as itself
// and refused instead of followed. The checks are made on the open handle: a disk file that is no
// directory (GetFileType, GetFileInformationByHandle). The handle is kept in the OsFile's
// descriptor field as the 32-bit value that Windows guarantees a handle to fit in.
#include "files/os_file.h"

#include <aclapi.h>
#include <windows.h>

#include <array>
#include <chrono>
#include <source_location>
#include <string_view>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "files/os_directory.h"
#include "files/read_count.h"
#include "files/windows_files.h"

namespace {

struct ErrorFailure {
  DWORD error;
  FailureNumber failure;
};

constexpr std::array kErrorFailures = {
    ErrorFailure{ERROR_FILE_NOT_FOUND, FailureNumber::kFileNotFound},
    ErrorFailure{ERROR_PATH_NOT_FOUND, FailureNumber::kPathNotFound},
    ErrorFailure{ERROR_TOO_MANY_OPEN_FILES, FailureNumber::kTooManyFiles},
    ErrorFailure{ERROR_ACCESS_DENIED, FailureNumber::kPathFileAccessError},
    ErrorFailure{ERROR_SHARING_VIOLATION, FailureNumber::kPermissionDenied},
    ErrorFailure{ERROR_LOCK_VIOLATION, FailureNumber::kPermissionDenied},
    ErrorFailure{ERROR_WRITE_PROTECT, FailureNumber::kPermissionDenied},
    ErrorFailure{ERROR_NOT_READY, FailureNumber::kDiskNotReady},
    ErrorFailure{ERROR_CRC, FailureNumber::kDiskMediaError},
    ErrorFailure{ERROR_SECTOR_NOT_FOUND, FailureNumber::kDiskMediaError},
    ErrorFailure{ERROR_UNRECOGNIZED_MEDIA, FailureNumber::kDiskMediaError},
    ErrorFailure{ERROR_INVALID_DRIVE, FailureNumber::kDeviceUnavailable},
    ErrorFailure{ERROR_DISK_FULL, FailureNumber::kDiskFull},
    ErrorFailure{ERROR_HANDLE_DISK_FULL, FailureNumber::kDiskFull},
    ErrorFailure{ERROR_WRITE_FAULT, FailureNumber::kDeviceFault},
    ErrorFailure{ERROR_NOT_ENOUGH_MEMORY, FailureNumber::kOutOfMemory},
    ErrorFailure{ERROR_OUTOFMEMORY, FailureNumber::kOutOfMemory},
};

}  // namespace

FailureNumber FailureFor(DWORD error, Call call) {
  for (const ErrorFailure& entry : kErrorFailures) {
    if (entry.error == error) {
      // A new file that cannot be had for want of room: the directory is full.
      if (call == Call::kCreate && entry.failure == FailureNumber::kDiskFull) {
        return FailureNumber::kTooManyFiles;
      }
      return entry.failure;
    }
  }
  return DefaultFailure(call);
}

void Raise(DWORD error, Call call, std::source_location where) {
  throw Failure(FailureFor(error, call), static_cast<int>(error), where);
}

void RaiseLastError(Call call, std::source_location where) { Raise(GetLastError(), call, where); }

bool IsLink(HANDLE file) {
  FILE_ATTRIBUTE_TAG_INFO tag;
  if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag)) return true;
  return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         IsReparseTagNameSurrogate(tag.ReparseTag);
}

namespace {

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Whether standard output is the file described by opened (the description file as its own
// standard output would read back its own echo).
bool IsStandardOutput(const BY_HANDLE_FILE_INFORMATION& opened) {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE ||
      GetFileType(output) != FILE_TYPE_DISK) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(output, &info) && SameFile(info, opened);
}

HANDLE Open(const std::wstring& name, DWORD access, DWORD disposition, DWORD flags, Call call) {
  const HANDLE file =
      CreateFileW(name.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) RaiseLastError(call);
  return file;
}

// Opens an existing file and makes sure, on the open handle, that it is a disk file and neither a
// directory nor a link; a file with its own data in a reparse point is opened once more through
// it, and must still be the same file.
int OpenRegular(const std::string& name, DWORD access, Call call, bool single_link) {
  const std::wstring wide = Wide(name);
  Handle file(Open(wide, access, OPEN_EXISTING,
                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, call));
  if (GetFileType(file.Get()) != FILE_TYPE_DISK) throw Failure(FailureNumber::kPathFileAccessError);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.Get(), &info)) RaiseLastError(call);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    throw Failure(FailureNumber::kPathFileAccessError);
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    if (IsLink(file.Get())) throw Failure(FailureNumber::kPathFileAccessError);
    Handle through(Open(wide, access, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, call));
    BY_HANDLE_FILE_INFORMATION through_info;
    if (!GetFileInformationByHandle(through.Get(), &through_info)) RaiseLastError(call);
    if (!SameFile(info, through_info) || GetFileType(through.Get()) != FILE_TYPE_DISK) {
      throw Failure(FailureNumber::kPathFileAccessError);
    }
    CloseHandle(file.Release());
    file.Reset(through.Release());
  }
  // Windows itself refuses write access to a read-only file, but not every file system under it
  // does (a share, or Wine run by root): a read-only file is never opened for writing.
  if ((access & GENERIC_WRITE) != 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    throw Failure(FailureNumber::kPathFileAccessError);
  }
  if (single_link && info.nNumberOfLinks != 1) throw Failure(FailureNumber::kPathFileAccessError);
  if (IsStandardOutput(info)) {
    throw Failure(FailureNumber::kPathFileAccessError);
  }
  return HandleToLong(file.Release());
}

// Where the lock of Lock lies: one byte at an offset far beyond any data, since a lock on Windows
// keeps others from the bytes it covers.
OVERLAPPED LockPlace() {
  OVERLAPPED at{};
  at.Offset = MAXDWORD - 1;
  at.OffsetHigh = MAXLONG;
  return at;
}

// Gives up the lock before the handle is closed: a lock left to the close is released only when
// the system gets round to it, and the next appender would wait for that. Nothing happens where
// no lock is held.
void Unlock(HANDLE file) noexcept {
  OVERLAPPED at = LockPlace();
  UnlockFileEx(file, 0, 1, 0, &at);
}

}  // namespace

OsFile OsFile::OpenForReading(const std::string& name) {
  return OsFile(OpenRegular(name, GENERIC_READ, Call::kOpenRead, false));
}

OsFile OsFile::OpenForUpdate(const std::string& name) {
  return OsFile(OpenRegular(name, GENERIC_READ | GENERIC_WRITE, Call::kOpenUpdate, true));
}

OsFile OsFile::CreateForUpdate(const std::string& name) {
  return OsFile(
      HandleToLong(Open(Wide(name), GENERIC_READ | GENERIC_WRITE, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, Call::kCreate)));
}

// The lock (LockPlace) keeps other appenders out but no reader or other program from the file.
void OsFile::Lock(std::chrono::milliseconds bound) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  for (;;) {
    OVERLAPPED at = LockPlace();
    if (LockFileEx(HandleOf(fd_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &at)) {
      return;
    }
    if (GetLastError() != ERROR_LOCK_VIOLATION) RaiseLastError(Call::kLock);
    if (std::chrono::steady_clock::now() >= give_up) {
      throw Failure(FailureNumber::kPermissionDenied);
    }
    Sleep(static_cast<DWORD>(kLockRetry.count()));
  }
}

bool OsFile::IsNamed(const std::string& name) {
  BY_HANDLE_FILE_INFORMATION opened;
  if (!GetFileInformationByHandle(HandleOf(fd_), &opened)) RaiseLastError(Call::kRead);
  const HANDLE named =
      CreateFileW(Wide(name).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  Handle closer(named);
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(named, &info) && SameFile(opened, info);
}

std::uint64_t OsFile::Length() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(HandleOf(fd_), &size)) RaiseLastError(Call::kRead);
  return static_cast<std::uint64_t>(size.QuadPart);
}

void OsFile::Seek(std::uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(HandleOf(fd_), to, nullptr, FILE_BEGIN)) RaiseLastError(Call::kRead);
}

std::size_t OsFile::Read(std::span<char> into) {
  DWORD got = 0;
  if (!ReadFile(HandleOf(fd_), into.data(), static_cast<DWORD>(into.size()), &got, nullptr)) {
    RaiseLastError(Call::kRead);
  }
  CountBytesRead(got);
  return got;
}

void OsFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD part = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD put = 0;
    if (!WriteFile(HandleOf(fd_), bytes.data(), part, &put, nullptr)) RaiseLastError(Call::kWrite);
    if (put < part) throw Failure(FailureNumber::kDiskFull);
    bytes.remove_prefix(put);
  }
}

void OsFile::Sync() {
  if (!FlushFileBuffers(HandleOf(fd_))) RaiseLastError(Call::kWrite);
}

void OsFile::PutBack(std::uint64_t length, std::uint64_t offset, std::string_view bytes) noexcept {
  const HANDLE file = HandleOf(fd_);
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(length);
  if (!SetFilePointerEx(file, to, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) return;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file, to, nullptr, FILE_BEGIN)) return;
  while (!bytes.empty()) {
    DWORD put = 0;
    if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) ||
        put == 0) {
      return;
    }
    bytes.remove_prefix(put);
  }
  FlushFileBuffers(file);
}

void OsFile::Close() {
  const int fd = std::exchange(fd_, -1);
  if (fd < 0) return;
  Unlock(HandleOf(fd));
  if (!CloseHandle(HandleOf(fd))) RaiseLastError(Call::kClose);
}

void OsFile::CloseQuietly() noexcept {
  if (fd_ < 0) return;
  const HANDLE file = HandleOf(std::exchange(fd_, -1));
  Unlock(file);
  CloseHandle(file);
}

// Opens relative to a directory handle, the status of a handle, and the calls that kelvo-tag makes
// on files it holds.

namespace {

// The attributes that a file's replacement takes over, as the mode of its status. The archive bit
// is not among them: a replacement is a changed file, which a backup takes again.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Windows counts file times in 100-nanosecond steps since 1601.
constexpr std::int64_t kFileTimeAtEpoch = 116444736000000000LL;
constexpr std::int64_t kNanosecondsPerStep = 100;

std::int64_t NanosecondsOf(LARGE_INTEGER time) {
  return (time.QuadPart - kFileTimeAtEpoch) * kNanosecondsPerStep;
}

std::uint64_t IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
}

// Where a handle's file position is, and puts it back: ReadAt and WriteAt move no position.
class PositionKeeper {
 public:
  explicit PositionKeeper(HANDLE file) : file_(file) {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(file_, zero, &position_, FILE_CURRENT)) RaiseLastError(Call::kRead);
  }
  ~PositionKeeper() { SetFilePointerEx(file_, position_, nullptr, FILE_BEGIN); }
  PositionKeeper(const PositionKeeper&) = delete;
  PositionKeeper& operator=(const PositionKeeper&) = delete;

 private:
  HANDLE file_;
  LARGE_INTEGER position_{};
};

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// Creates a new file under prefix and random letters in directory, never over an entry that
// exists; the name chosen is given back in name.
HANDLE CreateFresh(HANDLE directory, std::string& name, ACCESS_MASK access, ULONG options) {
  const std::string prefix = name;
  for (int tries = 1;; ++tries) {
    name = WithRandomLetters(prefix);
    DWORD error = 0;
    const HANDLE file = OpenRelative(directory, name, access, kShareAll, FILE_CREATE,
                                     FILE_NON_DIRECTORY_FILE | options, &error);
    if (file != INVALID_HANDLE_VALUE) return file;
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || tries == kFreshNameTries) {
      Raise(error, Call::kCreate);
    }
  }
}

}  // namespace

DWORD ErrorOfStatus(NTSTATUS status) { return RtlNtStatusToDosError(status); }

HANDLE OpenRelative(HANDLE root, std::string_view name, ACCESS_MASK access, ULONG share,
                    ULONG disposition, ULONG options, DWORD* error) {
  std::wstring wide = Wide(name);
  if (wide.empty() || wide.find_first_of(L"\\/") != std::wstring::npos) {
    *error = ERROR_INVALID_NAME;
    return INVALID_HANDLE_VALUE;
  }
  UNICODE_STRING string;
  string.Buffer = wide.data();
  string.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  string.MaximumLength = string.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &string, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK io;
  HANDLE file = INVALID_HANDLE_VALUE;
  const NTSTATUS status = NtCreateFile(
      &file, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
      disposition, options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!NT_SUCCESS(status)) {
    *error = ErrorOfStatus(status);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

FileStatus StatusOfHandle(HANDLE file, Call call) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) RaiseLastError(call);
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
    RaiseLastError(call);
  }
  FileStatus status;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsLink(file)) {
    status.kind = FileStatus::Kind::kSymbolicLink;
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    status.kind = FileStatus::Kind::kDirectory;
  } else if (GetFileType(file) == FILE_TYPE_DISK) {
    status.kind = FileStatus::Kind::kRegular;
  }
  status.device = info.dwVolumeSerialNumber;
  status.inode = IdentityOf(info);
  status.mode = info.dwFileAttributes & kKeptAttributes;
  status.links = info.nNumberOfLinks;
  status.size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  status.modified_ns = NanosecondsOf(basic.LastWriteTime);
  status.changed_ns = NanosecondsOf(basic.ChangeTime);
  return status;
}

OsFile OsFile::OpenInDirectory(const OsDirectory& directory, const std::string& name) {
  DWORD error = 0;
  const HANDLE file =
      OpenRelative(HandleOf(directory.fd_), name, GENERIC_READ, kShareAll, FILE_OPEN, 0, &error);
  if (file == INVALID_HANDLE_VALUE) Raise(error, Call::kOpenRead);
  return OsFile(FdOf(file));
}

OsFile OsFile::CreateInDirectory(const OsDirectory& directory, std::string& name) {
  return OsFile(
      FdOf(CreateFresh(HandleOf(directory.fd_), name,
                       GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC, 0)));
}

// Deleted by the system when its last handle closes, however the process ends.
OsFile OsFile::CreateScratch(const OsDirectory& directory) {
  std::string name = ".kelvo-scratch.";
  return OsFile(FdOf(CreateFresh(HandleOf(directory.fd_), name,
                                 GENERIC_READ | GENERIC_WRITE | DELETE, FILE_DELETE_ON_CLOSE)));
}

// The file opened once more through this handle (not by name): a file object of its own, so that
// it has a position of its own and closing it gives up no lock taken through this one. Where the
// system cannot reopen the file, a duplicated handle, which shares both.
OsFile OsFile::Duplicate() const {
  for (const DWORD access : {GENERIC_READ | GENERIC_WRITE, DWORD{GENERIC_READ}}) {
    const HANDLE reopened = ReOpenFile(HandleOf(fd_), access, kShareAll, 0);
    if (reopened != INVALID_HANDLE_VALUE) return OsFile(FdOf(reopened));
  }
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (!DuplicateHandle(GetCurrentProcess(), HandleOf(fd_), GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    RaiseLastError(Call::kOpenRead);
  }
  return OsFile(FdOf(copy));
}

FileStatus OsFile::Status() const { return StatusOfHandle(HandleOf(fd_), Call::kRead); }

// A read-only file is never written, whatever the process's rights.
bool OsFile::IsWritable() const {
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(HandleOf(fd_), FileBasicInfo, &basic, sizeof basic)) {
    RaiseLastError(Call::kRead);
  }
  return (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
}

bool OsFile::IsNamedIn(const OsDirectory& directory, const std::string& name) const {
  BY_HANDLE_FILE_INFORMATION opened;
  if (!GetFileInformationByHandle(HandleOf(fd_), &opened)) RaiseLastError(Call::kRead);
  DWORD error = 0;
  Handle named(OpenRelative(HandleOf(directory.fd_), name, FILE_READ_ATTRIBUTES, kShareAll,
                            FILE_OPEN, 0, &error));
  if (named.Get() == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(named.Get(), &info) && SameFile(opened, info);
}

std::size_t OsFile::ReadAt(std::span<char> into, std::uint64_t offset) {
  const PositionKeeper keeper(HandleOf(fd_));
  OVERLAPPED at = At(offset);
  DWORD got = 0;
  if (!ReadFile(HandleOf(fd_), into.data(), static_cast<DWORD>(into.size()), &got, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    RaiseLastError(Call::kRead);
  }
  CountBytesRead(got);
  return got;
}

void OsFile::WriteAt(std::string_view bytes, std::uint64_t offset) {
  const PositionKeeper keeper(HandleOf(fd_));
  while (!bytes.empty()) {
    const DWORD part = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    OVERLAPPED at = At(offset);
    DWORD put = 0;
    if (!WriteFile(HandleOf(fd_), bytes.data(), part, &put, &at)) RaiseLastError(Call::kWrite);
    if (put == 0) throw Failure(FailureNumber::kDiskFull);
    bytes.remove_prefix(put);
    offset += put;
  }
}

void OsFile::CopyTo(OsFile& to, std::uint64_t from, std::uint64_t at, std::uint64_t length) {
  static constexpr std::size_t kCopyChunk = 1 << 18;
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, kCopyChunk)));
  while (length > 0) {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
    const std::size_t got = ReadAt({buffer.data(), wanted}, from);
    if (got == 0) throw Failure(FailureNumber::kDiskFull);
    to.WriteAt({buffer.data(), got}, at);
    from += got;
    at += got;
    length -= got;
  }
}

// The attributes kept (the mode) and the archive bit. A file whose access list is its own (not
// inherited from its directory) gives the replacement that list; any other replacement inherits
// from the directory as the original did. Windows files have no owner and group of this kind: a
// new file belongs to the user who runs the program.
void OsFile::SetOwnersAndMode(const OsFile& like, std::uint32_t, std::uint32_t,
                              std::uint32_t mode) {
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = GetSecurityInfo(HandleOf(like.fd_), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, &list, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) Raise(error, Call::kRead);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (GetSecurityDescriptorControl(descriptor, &control, &revision) &&
      (control & SE_DACL_PROTECTED) != 0) {
    error = SetSecurityInfo(HandleOf(fd_), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, list, nullptr);
  }
  LocalFree(descriptor);
  if (error != ERROR_SUCCESS) Raise(error, Call::kWrite);
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = (mode & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE;
  if (!SetFileInformationByHandle(HandleOf(fd_), FileBasicInfo, &basic, sizeof basic)) {
    RaiseLastError(Call::kWrite);
  }
}

void OsFile::SetModificationTime(std::int64_t modified_ns) {
  FILE_BASIC_INFO basic{};
  basic.LastWriteTime.QuadPart = modified_ns / kNanosecondsPerStep + kFileTimeAtEpoch;
  if (!SetFileInformationByHandle(HandleOf(fd_), FileBasicInfo, &basic, sizeof basic)) {
    RaiseLastError(Call::kWrite);
  }
}

// Windows has no call that starts writing a file's data without waiting for it: Sync does it all.
void OsFile::StartSync() noexcept {}
