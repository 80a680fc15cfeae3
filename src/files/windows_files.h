// The calls that the Windows implementations of the files layer share: the failure for a Win32
// error or an NT status, a handle kept in an int, opens relative to a directory handle, and the
// status of an open handle. Used by the files layer's *_windows.cc alone.
#ifndef KELVO_FILES_WINDOWS_FILES_H_
#define KELVO_FILES_WINDOWS_FILES_H_

#include <windows.h>
#include <winternl.h>

#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "base/failure.h"
#include "base/utf16.h"
#include "files/os_file_common.h"

struct FileStatus;

FailureNumber FailureFor(DWORD error, Call call);

// Throws the failure for error, keeping error as the failure's system error code.
[[noreturn]] void Raise(DWORD error, Call call,
                        std::source_location where = std::source_location::current());
[[noreturn]] void RaiseLastError(Call call,
                                 std::source_location where = std::source_location::current());

// The Win32 error for an NT status, as the Win32 calls would report it.
DWORD ErrorOfStatus(NTSTATUS status);

inline HANDLE HandleOf(int fd) { return LongToHandle(fd); }
inline int FdOf(HANDLE handle) { return HandleToLong(handle); }

// Owns a handle until it is released.
class Handle {
 public:
  explicit Handle(HANDLE handle) noexcept : handle_(handle) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE Get() const noexcept { return handle_; }
  HANDLE Release() noexcept { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  void Reset(HANDLE handle) noexcept { handle_ = handle; }

 private:
  HANDLE handle_;
};

// Every share mode: no other program is kept from the file.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens name, one component, relative to the directory handle `root` (NtCreateFile with a root
// directory), never following a reparse point: the reparse point itself is opened. access,
// share, disposition (FILE_OPEN, FILE_CREATE) and options (FILE_DIRECTORY_FILE and the like) as
// NtCreateFile takes them. Gives INVALID_HANDLE_VALUE with the Win32 error in *error on failure.
HANDLE OpenRelative(HANDLE root, std::string_view name, ACCESS_MASK access, ULONG share,
                    ULONG disposition, ULONG options, DWORD* error);

// A reparse point that stands for another name: a symbolic link, a junction, a mount point.
// Other reparse points (deduplicated, compressed or cloud files) hold the file's own data.
bool IsLink(HANDLE file);

// The status of an open handle: volume and file index as the identity, the attributes that a
// replacement keeps as the mode, no owners.
FileStatus StatusOfHandle(HANDLE file, Call call);

#endif  // KELVO_FILES_WINDOWS_FILES_H_
