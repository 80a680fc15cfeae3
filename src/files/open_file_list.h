// OpenFileList: the files that line readers and appenders hold open by name, each as its full path
// and the use it is open for, reading or appending.
//
// A component given the list consults it before it opens a file by name: a file open for
// appending may not be opened again in any way, a file open for reading may be opened by further
// readers but not by an appender, and paths are the same when they are equal without regard to
// letter case. The component adds its entry once the file is open and removes it when it closes
// the file. The list only answers and records; closing the files is up to those who own them.
// It must outlive every component that holds an entry on it.
#ifndef KELVO_FILES_OPEN_FILE_LIST_H_
#define KELVO_FILES_OPEN_FILE_LIST_H_

#include <string>
#include <string_view>
#include <vector>

class OpenFileList {
 public:
  enum class Use { kReading, kAppending };

  OpenFileList() = default;
  OpenFileList(const OpenFileList&) = delete;
  OpenFileList& operator=(const OpenFileList&) = delete;

  // The full path by which the list knows the entry name of the current directory. The program
  // never leaves the directory it starts in: the list asks for its path once.
  std::string PathOf(std::string_view entry);
  // Raises FailureNumber::kFileAlreadyOpen when the file at path is open in a way that excludes
  // opening it for use.
  void Check(const std::string& path, Use use) const;
  // FailureNumber::kOutOfMemory when the entry cannot be held.
  void Add(const std::string& path, Use use);
  // Removes one entry of exactly this path and use.
  void Remove(const std::string& path, Use use) noexcept;

 private:
  struct Entry {
    std::string path;
    Use use;
  };

  std::vector<Entry> entries_;
  std::string directory_;
};

#endif  // KELVO_FILES_OPEN_FILE_LIST_H_
