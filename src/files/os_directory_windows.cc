// OsDirectory on Windows: a directory handle, and everything below it opened relative to it
// (NtCreateFile with the handle as root directory), never through a reparse point.
//
// A directory is held without delete sharing, so that no other program can rename, move or
// remove it while it is open here: the handle stays the directory that the path named. The entries
// in it stay free for others to open, rename and delete. Windows has no exchange of two names; a
// replacement takes an item's place through MoveOver, which moves both files through their own
// handles.
#include "files/os_directory.h"

#include <windows.h>
#include <winternl.h>

#include <cstring>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "files/windows_files.h"

namespace {

constexpr ACCESS_MASK kListAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL;
// A directory that may be searched but not listed.
constexpr ACCESS_MASK kSearchAccess = FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr ULONG kDirectoryShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
// FileDispositionInfoEx, of Windows 10 1607 and later, which the headers name only for builds
// that require it.
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// FileRenameInformationEx, of Windows 10 1709 and later, and the flags it takes: over an entry
// that exists, even one still open elsewhere with delete sharing.
constexpr ULONG kRenameInformationEx = 65;
constexpr ULONG kReplaceAtOnce =
    FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;

// The NT rename of an open file to name in the directory root: never over another entry when
// flags is 0, else as the flags of FileRenameInformationEx say.
bool RenameThrough(HANDLE file, HANDLE root, const std::string& name, ULONG flags, DWORD* error) {
  const std::wstring wide = Wide(name);
  std::vector<char> buffer(sizeof(FILE_RENAME_INFORMATION) + wide.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  // The flags of the extended form take the place of ReplaceIfExists and the bytes behind it.
  std::memcpy(buffer.data(), &flags, sizeof flags);
  rename->RootDirectory = root;
  rename->FileNameLength = static_cast<ULONG>(wide.size() * sizeof(wchar_t));
  std::copy(wide.begin(), wide.end(), rename->FileName);
  IO_STATUS_BLOCK io;
  // The headers' list of information classes ends before the extended rename: the call is the
  // same with the class as a number.
  using SetInformation = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
  const auto set_information = reinterpret_cast<SetInformation>(&NtSetInformationFile);
  const NTSTATUS status = set_information(
      file, &io, rename, static_cast<ULONG>(buffer.size()),
      flags == 0 ? static_cast<ULONG>(FileRenameInformation) : kRenameInformationEx);
  if (NT_SUCCESS(status)) return true;
  *error = ErrorOfStatus(status);
  return false;
}

// Deletes an open file: its name goes at once where the system can (Windows 10 and later), else
// when its last handle is closed.
bool DeleteThrough(HANDLE file) {
  FILE_DISPOSITION_INFO_EX at_once{};
  at_once.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;
  if (SetFileInformationByHandle(file, kDispositionInfoEx, &at_once, sizeof at_once)) {
    return true;
  }
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

HANDLE Duplicated(HANDLE handle) {
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    RaiseLastError(Call::kScan);
  }
  return copy;
}

// Opens the directory at a Win32 path, following links, for listing or else for look-ups only.
std::pair<HANDLE, bool> OpenDirectoryPath(const std::wstring& path) {
  for (const bool listable : {true, false}) {
    const HANDLE directory =
        CreateFileW(path.c_str(), (listable ? kListAccess : kSearchAccess) | SYNCHRONIZE,
                    kDirectoryShare, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (directory != INVALID_HANDLE_VALUE) {
      Handle held(directory);
      if ((StatusOfHandle(directory, Call::kScan).kind) != FileStatus::Kind::kDirectory) {
        Raise(ERROR_DIRECTORY, Call::kScan);
      }
      return {held.Release(), listable};
    }
    if (GetLastError() != ERROR_ACCESS_DENIED) break;
  }
  RaiseLastError(Call::kScan);
}

// The final path of an open directory as the system gives it ("\\\\?\\C:\\up", no limit on its
// length).
std::wstring FinalPathOf(HANDLE directory) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(directory, path.data(), static_cast<DWORD>(path.size()), 0);
    if (length == 0) RaiseLastError(Call::kScan);
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length + 1);
  }
}

// The Win32 path of an open directory, as a drive letter or a share names it, so that a path
// joined to it is read as Win32 paths are ("/" for "\\", "." and "..").
std::wstring PathOf(HANDLE directory) {
  const std::wstring path = FinalPathOf(directory);
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
  if (path.starts_with(L"\\\\?\\")) return path.substr(4);
  return path;
}

// Calls take(name, attributes, reparse tag) for every entry of the directory but "." and "..".
template <typename Take>
void ForEachEntry(HANDLE directory, Take take) {
  std::vector<char> buffer(64 * 1024);
  FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(directory, kind, buffer.data(),
                                      static_cast<DWORD>(buffer.size()))) {
      const DWORD error = GetLastError();
      if (error == ERROR_NO_MORE_FILES) return;
      Raise(error, Call::kScan);
    }
    kind = FileFullDirectoryInfo;
    for (std::size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer.data() + at);
      const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        // A reparse point's tag stands where the size of its extended attributes would.
        take(Utf8(name), entry->FileAttributes, entry->EaSize);
      }
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
}

}  // namespace

OsDirectory::OsDirectory(OsDirectory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), listable_(other.listable_) {}

OsDirectory& OsDirectory::operator=(OsDirectory&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) CloseHandle(HandleOf(fd_));
    fd_ = std::exchange(other.fd_, -1);
    listable_ = other.listable_;
  }
  return *this;
}

OsDirectory::~OsDirectory() {
  if (fd_ >= 0) CloseHandle(HandleOf(fd_));
}

OsDirectory OsDirectory::Open(const std::string& path) {
  const auto [directory, listable] = OpenDirectoryPath(path.empty() ? L"." : Wide(path));
  return OsDirectory(FdOf(directory), listable);
}

OsDirectory OsDirectory::OpenSubdirectory(const std::string& name) const {
  for (const bool listable : {true, false}) {
    DWORD error = 0;
    const HANDLE below = OpenRelative(HandleOf(fd_), name, listable ? kListAccess : kSearchAccess,
                                      kDirectoryShare, FILE_OPEN, FILE_DIRECTORY_FILE, &error);
    if (below != INVALID_HANDLE_VALUE) {
      OsDirectory directory(FdOf(below), listable);
      if (IsLink(below)) throw Failure(FailureNumber::kPathFileAccessError, ERROR_CANT_ACCESS_FILE);
      return directory;
    }
    if (error != ERROR_ACCESS_DENIED || !listable) Raise(error, Call::kScan);
  }
  return {};
}

// Windows cannot open ".." relative to a handle: the parent is opened by the path of this
// directory, which no one can have renamed while it is held, and must be the one expected.
OsDirectory OsDirectory::OpenParent(const FileStatus& expected) const {
  std::wstring path = FinalPathOf(HandleOf(fd_));
  const std::size_t last = path.find_last_of(L'\\');
  if (last == std::wstring::npos) throw Failure(FailureNumber::kPathNotFound);
  path.resize(last);
  if (path.size() <= 6) path += L'\\';  // "\\?\C:", the root of the volume
  const auto [directory, listable] = OpenDirectoryPath(path);
  OsDirectory parent(FdOf(directory), listable);
  if (!parent.Status().SameFile(expected)) throw Failure(FailureNumber::kPathNotFound);
  return parent;
}

OsDirectory OsDirectory::Duplicate() const {
  return OsDirectory(FdOf(Duplicated(HandleOf(fd_))), listable_);
}

FileStatus OsDirectory::Status() const { return StatusOfHandle(HandleOf(fd_), Call::kScan); }

std::vector<DirectoryEntry> OsDirectory::Entries() const {
  if (!listable_) Raise(ERROR_ACCESS_DENIED, Call::kScan);
  std::vector<DirectoryEntry> entries;
  ForEachEntry(HandleOf(fd_), [&](std::string name, DWORD attributes, DWORD tag) {
    const bool link =
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag);
    entries.push_back({std::move(name), (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !link});
  });
  return entries;
}

// A name of several components, "." or ".." (a PATH given to the program) is a Win32 path, relative
// to this directory's own path unless it is absolute; it is looked up before the walk starts.
std::optional<FileStatus> OsDirectory::EntryStatus(const std::string& name) const {
  DWORD error = 0;
  HANDLE entry = INVALID_HANDLE_VALUE;
  if (name.find_first_of("\\/:") == std::string::npos && name != "." && name != "..") {
    entry =
        OpenRelative(HandleOf(fd_), name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0, &error);
  } else {
    const std::wstring wide = Wide(name);
    const bool absolute =
        wide.starts_with(L"\\") || wide.starts_with(L"/") || (wide.size() >= 2 && wide[1] == L':');
    const std::wstring path = absolute ? wide : PathOf(HandleOf(fd_)) + L"\\" + wide;
    entry = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    error = GetLastError();
  }
  if (entry == INVALID_HANDLE_VALUE) {
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
        error == ERROR_INVALID_NAME) {
      return std::nullopt;
    }
    Raise(error, Call::kOpenRead);
  }
  const Handle held(entry);
  return StatusOfHandle(entry, Call::kOpenRead);
}

void OsDirectory::Exchange(const std::string&, const std::string&) const {
  throw Failure(FailureNumber::kIllegalFunctionCall);
}

void OsDirectory::Rename(const std::string& from, const std::string& to) const {
  DWORD error = 0;
  const Handle file(OpenRelative(HandleOf(fd_), from, DELETE, kShareAll, FILE_OPEN,
                                 FILE_NON_DIRECTORY_FILE, &error));
  if (file.Get() == INVALID_HANDLE_VALUE) Raise(error, Call::kWrite);
  if (!RenameThrough(file.Get(), HandleOf(fd_), to, 0, &error)) Raise(error, Call::kWrite);
}

// The new file goes over the original in one step where the system can; an older system replaces
// no file that is open, so there the original first goes aside, to a name of its own, and the new
// file takes its name, which is absent for that moment; when another file came to that name
// meanwhile, the original goes back, or, where the name is taken, stays aside.
bool OsDirectory::MoveOver(const std::string& from, OsFile& from_file, const std::string& to,
                           OsFile& to_file) const {
  if (!to_file.IsNamedIn(*this, to)) return false;
  // The original with delete access, reopened through its handle (not by name) only now, so that
  // no other program is kept from opening it without delete sharing while it is read; one that
  // holds it so now keeps it from being replaced.
  const Handle original_handle(
      ReOpenFile(HandleOf(to_file.fd_), DELETE | SYNCHRONIZE, kShareAll, 0));
  if (original_handle.Get() == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Removed meanwhile, or waiting to be.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_ACCESS_DENIED) return false;
    Raise(error, Call::kWrite);
  }
  const HANDLE original = original_handle.Get();
  const HANDLE replacement = HandleOf(from_file.fd_);
  DWORD error = 0;
  if (RenameThrough(replacement, HandleOf(fd_), to, kReplaceAtOnce, &error)) return true;
  if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED &&
      error != ERROR_INVALID_FUNCTION) {
    Raise(error, Call::kWrite);
  }
  // A name as fresh as from's, which is this replacement's own.
  const std::string aside = from + ".old";
  if (!RenameThrough(original, HandleOf(fd_), aside, 0, &error)) {
    if (error == ERROR_FILE_NOT_FOUND) return false;
    Raise(error, Call::kWrite);
  }
  if (!RenameThrough(replacement, HandleOf(fd_), to, 0, &error)) {
    DWORD back_error = 0;
    RenameThrough(original, HandleOf(fd_), to, 0, &back_error);
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return false;
    Raise(error, Call::kWrite);
  }
  if (!DeleteThrough(original)) RaiseLastError(Call::kWrite);
  return true;
}

void OsDirectory::Remove(const std::string& name) const {
  DWORD error = 0;
  const Handle file(OpenRelative(HandleOf(fd_), name, DELETE, kShareAll, FILE_OPEN,
                                 FILE_NON_DIRECTORY_FILE, &error));
  if (file.Get() == INVALID_HANDLE_VALUE) Raise(error, Call::kWrite);
  if (!DeleteThrough(file.Get())) RaiseLastError(Call::kWrite);
}

void OsDirectory::RemoveQuietly(const std::string& name) const noexcept {
  try {
    Remove(name);
  } catch (const Failure&) {
    // Quietly, as asked.
  }
}

// A directory handle without write access cannot be flushed, and the file systems of Windows
// log their changes of names: the files themselves are flushed before they are renamed.
void OsDirectory::Sync() const {}

void OsDirectory::SyncFileSystem() const { throw Failure(FailureNumber::kIllegalFunctionCall); }

bool OsDirectory::CanSyncFileSystem() noexcept { return false; }

std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const std::size_t separator = path.find_last_of("\\/:");
  if (separator == std::string::npos) return {"", path};
  return {path.substr(0, separator + 1), path.substr(separator + 1)};
}

std::string JoinPath(const std::string& path, const std::string& name) {
  if (path.empty() || IsPathSeparator(path.back()) || path.back() == ':') return path + name;
  return path + (path.find('\\') != std::string::npos ? "\\" : "/") + name;
}

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }
