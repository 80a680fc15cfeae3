// OsFile: one open file of the operating system, and the few calls the line files make on it.
//
// Beside the directory (OsDirectory), the name lookup (EntryMatch) and the start-up, this is where
// the line files meet the operating system. Every call either
// succeeds or throws a Failure, and the error of a failed call is turned into its failure number
// right where the call returns. A file is never reached through a symbolic link, and the checks
// are made on the file as opened, in one step with the open: anything but a regular file (a
// directory, FIFO, socket or device) and the very file that standard output writes to are refused
// with FailureNumber::kPathFileAccessError without blocking. A file opened for reading stays
// non-blocking, so that no read can wait for ever. An OsFile owns its descriptor; destroying an
// open one closes it quietly.
//
// Files can also be opened relative to an open directory (OsDirectory), never through a link,
// and looked at, copied and given an owner, mode and times through their descriptor alone, so
// that a program working in a tree that others can change never looks a name up twice.
#ifndef KELVO_FILES_OS_FILE_H_
#define KELVO_FILES_OS_FILE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

class OsDirectory;

// What the system tells of a file: its kind, identity, owners, permissions, size and times.
struct FileStatus {
  enum class Kind { kRegular, kDirectory, kSymbolicLink, kOther };
  Kind kind = Kind::kOther;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;  // the permission bits, set-user-ID, set-group-ID and sticky included
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint64_t links = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // last modification, in nanoseconds since the epoch
  std::int64_t changed_ns = 0;   // last change of the file or its status

  bool SameFile(const FileStatus& other) const {
    return device == other.device && inode == other.inode;
  }
  // The same file, untouched since: links, size, owners, mode and both times as they were.
  bool Unchanged(const FileStatus& other) const {
    return SameFile(other) && links == other.links && size == other.size &&
           modified_ns == other.modified_ns && changed_ns == other.changed_ns &&
           mode == other.mode && owner == other.owner && group == other.group;
  }
};

class OsFile {
 public:
  OsFile() noexcept = default;
  OsFile(OsFile&& other) noexcept;
  OsFile& operator=(OsFile&& other) noexcept;
  OsFile(const OsFile&) = delete;
  OsFile& operator=(const OsFile&) = delete;
  ~OsFile();

  // Opens an existing regular file with read access only. Any refusal not named in the failure
  // table is FailureNumber::kFileNotFound.
  static OsFile OpenForReading(const std::string& name);
  // Opens an existing regular file for reading and writing; a file with more than one name (a
  // hard link) is refused with FailureNumber::kPathFileAccessError, since writing it would change a
  // file elsewhere.
  static OsFile OpenForUpdate(const std::string& name);
  // Creates a new, empty regular file for reading and writing, permissions 0666 less the umask;
  // an entry of that name, a symbolic link included, makes it fail.
  static OsFile CreateForUpdate(const std::string& name);

  // Opens the entry name of directory for reading, not following a link and without blocking.
  static OsFile OpenInDirectory(const OsDirectory& directory, const std::string& name);
  // Creates a new, empty file of permissions 0600 under a name of its own in directory, never over
  // an entry that exists; the name chosen is given back in name.
  static OsFile CreateInDirectory(const OsDirectory& directory, std::string& name);
  // Creates a file without a name in directory, for scratch work: nothing of it is left once it is
  // closed, whichever way the process ends.
  static OsFile CreateScratch(const OsDirectory& directory);

  bool IsOpen() const noexcept { return fd_ >= 0; }

  // Another descriptor of the same open file, with a file position of its own where the system
  // gives one.
  OsFile Duplicate() const;
  FileStatus Status() const;
  // Whether the process may write the file: a file without any write permission is not
  // writable, also for a privileged process.
  bool IsWritable() const;
  // Whether name in directory, not through a link, is this very file.
  bool IsNamedIn(const OsDirectory& directory, const std::string& name) const;
  // Reads up to into.size() bytes at offset, without moving the file position; 0 at the end.
  std::size_t ReadAt(std::span<char> into, std::uint64_t offset);
  // Copies length bytes of this file from offset `from` into `to` at offset `at`, in the kernel
  // where the system can; neither file position moves. A copy cut short is
  // FailureNumber::kDiskFull.
  void CopyTo(OsFile& to, std::uint64_t from, std::uint64_t at, std::uint64_t length);
  // Writes all the bytes at offset, without moving the file position; fewer bytes written than
  // asked is FailureNumber::kDiskFull.
  void WriteAt(std::string_view bytes, std::uint64_t offset);
  // Gives the file the owner and group, its access control list that of `like` (none when
  // `like` has none) and then the permission bits mode, exactly.
  void SetOwnersAndMode(const OsFile& like, std::uint32_t owner, std::uint32_t group,
                        std::uint32_t mode);
  // Sets the modification time (nanoseconds since the epoch); the access time stays.
  void SetModificationTime(std::int64_t modified_ns);

  // Takes the exclusive advisory lock of the file, trying again every few milliseconds while
  // another holder has it; FailureNumber::kPermissionDenied when it cannot be had within bound.
  // Closing releases it.
  void Lock(std::chrono::milliseconds bound);
  // Whether name, in the current directory and not through a symbolic link, is this very file.
  bool IsNamed(const std::string& name);

  std::uint64_t Length();
  void Seek(std::uint64_t offset);
  // Reads up to into.size() bytes at the file position; 0 means the end of the file.
  std::size_t Read(std::span<char> into);
  // Writes all the bytes at the file position; fewer bytes written than asked is
  // FailureNumber::kDiskFull.
  void Write(std::string_view bytes);
  void Sync();
  // Starts writing the file's data to disk without waiting for it, so that the Sync of several
  // files started so shares the system's waits. Best effort: a failure shows at the Sync.
  void StartSync() noexcept;
  // Best effort, for putting a file back after a failed write: cuts the file to length, writes
  // bytes at offset and syncs, ignoring every error.
  void PutBack(std::uint64_t length, std::uint64_t offset, std::string_view bytes) noexcept;
  // Closes the file. The descriptor is released even when the close reports an error.
  void Close();
  void CloseQuietly() noexcept;

 private:
  // How long Lock waits between two tries.
  static constexpr std::chrono::milliseconds kLockRetry{10};

  explicit OsFile(int fd) noexcept : fd_(fd) {}
  friend class OsDirectory;

  int fd_ = -1;
};

#endif  // KELVO_FILES_OS_FILE_H_
