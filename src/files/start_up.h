// The process's start as the files layer sees it: standard streams that no file opened later can
// take the place of, and the directory the process runs in.
#ifndef KELVO_FILES_START_UP_H_
#define KELVO_FILES_START_UP_H_

#include <string>

// Makes sure that the three standard streams are open, each that is closed opened on the null
// device (on POSIX systems, where that cannot be opened, on one end of a pipe whose other end is
// closed), so that no file opened later can take the number of a standard stream. Called first
// thing in the process.
void OpenMissingStandardStreams() noexcept;

// The absolute path of the current directory.
std::string CurrentDirectory();

#endif  // KELVO_FILES_START_UP_H_
