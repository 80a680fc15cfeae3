// The open-file list: every file that a LineReader or a LineAppender holds open, with its full
// path and the component that holds it.
//
// Open consults the list before it opens anything: a file open for appending may not be opened
// again in any way, a file open for reading may be opened by further readers but not by an
// appender, and paths are the same when they are equal without regard to letter case. Close
// takes its entry off. CloseAllFiles closes whatever is still listed, each file through its own
// component's Close, so that an appender writes out its buffer and puts its line on disk.
#ifndef KELVO_FILES_OPEN_FILE_LIST_H_
#define KELVO_FILES_OPEN_FILE_LIST_H_

#include <string>
#include <string_view>

class LineReader;
class LineAppender;

// The full path by which the list knows the entry name of the current directory.
std::string ListedPath(std::string_view entry);

// Raise FailureNumber::kFileAlreadyOpen when the file at path is open in a way that excludes
// opening it as asked.
void CheckOpenForReading(const std::string& path);
void CheckOpenForAppending(const std::string& path);

void ListOpenFile(const std::string& path, LineReader& reader);
void ListOpenFile(const std::string& path, LineAppender& appender);
void UnlistOpenFile(const void* component) noexcept;

// Closes every file still open, in the order they were opened. When a Close fails its file is
// closed and off the list already and the failure is raised; the files behind it stay listed.
void CloseAllFiles();

#endif  // KELVO_FILES_OPEN_FILE_LIST_H_
