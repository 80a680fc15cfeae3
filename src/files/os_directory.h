// OsDirectory: one open directory of the operating system, the base of every look-up in it.
//
// A directory is opened once by path (the one place where a symbolic link is followed, as a path
// given by the user may be one) and from then on everything below it is reached relative to its
// descriptor: a subdirectory or a file is opened without following a link at the last component,
// so that no name swapped for a link between two calls can lead out of it. A directory that may be
// searched but not listed is open for look-ups all the same; Entries then fails.
//
// Changes are made through the directory as well: two names exchanged in one step, a name
// removed, the directory put on disk. Every call succeeds or throws a Failure with the system's
// error code. An OsDirectory owns its descriptor.
#ifndef KELVO_FILES_OS_DIRECTORY_H_
#define KELVO_FILES_OS_DIRECTORY_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/os_file.h"

struct DirectoryEntry {
  std::string name;
  bool is_directory = false;
};

class OsDirectory {
 public:
  OsDirectory() noexcept = default;
  OsDirectory(OsDirectory&& other) noexcept;
  OsDirectory& operator=(OsDirectory&& other) noexcept;
  OsDirectory(const OsDirectory&) = delete;
  OsDirectory& operator=(const OsDirectory&) = delete;
  ~OsDirectory();

  // Opens the directory at path, following symbolic links; "" is the current directory.
  static OsDirectory Open(const std::string& path);
  // Opens the subdirectory name, not following a link.
  OsDirectory OpenSubdirectory(const std::string& name) const;
  // Opens the directory above this one, when it is still the directory `expected`; else
  // FailureNumber::kPathNotFound.
  OsDirectory OpenParent(const FileStatus& expected) const;
  OsDirectory Duplicate() const;

  bool IsOpen() const noexcept { return fd_ >= 0; }
  FileStatus Status() const;
  // Every entry but "." and "..", in the order the system gives them.
  std::vector<DirectoryEntry> Entries() const;
  // The status of entry name itself (a link is not followed), or none when there is no such entry.
  std::optional<FileStatus> EntryStatus(const std::string& name) const;

  // Exchanges the entries first and second in one step: each name then leads to what the other
  // led to. FailureNumber::kIllegalFunctionCall where the file system cannot exchange names.
  void Exchange(const std::string& first, const std::string& second) const;
  // Renames from over to, in one step.
  void Rename(const std::string& from, const std::string& to) const;
  // Puts from_file, the entry from, in the place of the entry to while that is still the file
  // to_file, and removes to_file; false, with nothing changed, when to is another file. For file
  // systems that cannot exchange names. On Windows the files are moved through their handles:
  // to_file is first given a name of its own beside itself, so that no other file at to is ever
  // replaced; another program's handle on it without delete sharing makes it fail.
  bool MoveOver(const std::string& from, OsFile& from_file, const std::string& to,
                OsFile& to_file) const;
  // Removes the name of a file (not a directory); Quietly ignores every error.
  void Remove(const std::string& name) const;
  void RemoveQuietly(const std::string& name) const noexcept;
  // Puts the directory's entries on disk.
  void Sync() const;
  // Puts everything of the file system that holds the directory on disk: the files and
  // directories changed in it, whoever changed them. Only where CanSyncFileSystem; else
  // FailureNumber::kIllegalFunctionCall.
  void SyncFileSystem() const;
  // Whether the system lets a program put a whole file system on disk (Windows asks for the rights
  // of an administrator over the volume, so there each file is synced itself).
  static bool CanSyncFileSystem() noexcept;

 private:
  explicit OsDirectory(int fd, bool listable) noexcept : fd_(fd), listable_(listable) {}
  friend class OsFile;
  friend std::optional<std::string> FindDirectoryEntry(const OsDirectory&, std::string_view);

  int fd_ = -1;
  bool listable_ = true;
};

// A path's last component and what comes before it, the separator included: "up/d/" and
// "FILE_ID.DIZ"; "" and the path when it has one component.
std::pair<std::string, std::string> SplitPath(const std::string& path);
// name in the directory at path, joined by the separator: on Windows a backslash when path holds
// one, else a slash, as on POSIX systems.
std::string JoinPath(const std::string& path, const std::string& name);
// Whether c separates the components of a path on this system.
bool IsPathSeparator(char c);

#endif  // KELVO_FILES_OS_DIRECTORY_H_
