// OsFile: one open file of the operating system, and the few calls the line files make on it.
//
// This is the only place where the line files meet the operating system. Every call either
// succeeds or throws a Failure, and the errno of a failed call is turned into its failure number
// right where the call returns. Only regular files are ever opened: a directory, FIFO, socket or
// device under a name is refused with FailureNumber::kPathFileAccessError without blocking, and a
// file opened for update is never reached through a symbolic link. An OsFile owns its descriptor;
// destroying an open one closes it quietly.
//
// Beside the file itself this layer offers the directory scan that matches a name without regard
// to letter case, the current directory, and a process-wide count of the bytes read from files,
// which tests and benchmarks use to see how much of a file was read.
#ifndef KELVO_FILES_OS_FILE_H_
#define KELVO_FILES_OS_FILE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class OsFile {
 public:
  OsFile() noexcept = default;
  OsFile(OsFile&& other) noexcept;
  OsFile& operator=(OsFile&& other) noexcept;
  OsFile(const OsFile&) = delete;
  OsFile& operator=(const OsFile&) = delete;
  ~OsFile();

  // Opens an existing regular file with read access only; a symbolic link to one is followed.
  // Any refusal not named in the failure table is FailureNumber::kFileNotFound.
  static OsFile OpenForReading(const std::string& name);
  // Opens an existing regular file for reading and writing, never through a symbolic link.
  static OsFile OpenForUpdate(const std::string& name);
  // Creates a new, empty regular file for reading and writing, permissions 0666 less the umask;
  // an entry of that name, a symbolic link included, makes it fail.
  static OsFile CreateForUpdate(const std::string& name);

  bool IsOpen() const noexcept { return fd_ >= 0; }

  std::uint64_t Length();
  void Seek(std::uint64_t offset);
  // Reads up to into.size() bytes at the file position; 0 means the end of the file.
  std::size_t Read(std::span<char> into);
  // Writes all the bytes at the file position; fewer bytes written than asked is
  // FailureNumber::kDiskFull.
  void Write(std::string_view bytes);
  void Sync();
  // Best effort, for putting a file back after a failed write: cuts the file to length, writes
  // bytes at offset and syncs, ignoring every error.
  void PutBack(std::uint64_t length, std::uint64_t offset, std::string_view bytes) noexcept;
  // Closes the file. The descriptor is released even when the close reports an error.
  void Close();
  void CloseQuietly() noexcept;

 private:
  explicit OsFile(int fd) noexcept : fd_(fd) {}

  int fd_ = -1;
};

// Whether two names or paths are the same without regard to ASCII letter case; other bytes must
// be equal.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// The entry of the current directory whose name equals name without regard to ASCII letter case,
// or none. An entry spelled exactly as name wins; among other matches the lowest in byte order.
// A name that is empty or holds '/' or NUL is FailureNumber::kBadFileNameOrNumber.
std::optional<std::string> FindDirectoryEntry(std::string_view name);

// The absolute path of the current directory.
std::string CurrentDirectory();

// Bytes read from files by OsFile::Read in this process so far.
std::uint64_t BytesReadFromFiles() noexcept;

#endif  // KELVO_FILES_OS_FILE_H_
