// What the platform implementations of the files layer share (os_file_*.cc, os_directory_*.cc,
// entry_match_*.cc): what a failed call was doing, with the failure it means where the error code
// of the system names none of its own, and the fresh names of new files.
#ifndef KELVO_FILES_OS_FILE_COMMON_H_
#define KELVO_FILES_OS_FILE_COMMON_H_

#include <string>
#include <string_view>

#include "base/failure.h"

// What a failed call was doing; the same error can mean different failures for different calls.
enum class Call { kOpenRead, kOpenUpdate, kCreate, kScan, kRead, kWrite, kLock, kClose };

// The failure of call for an error that the platform's table does not name.
FailureNumber DefaultFailure(Call call);

// prefix and eight random letters and digits: a name for a new file, tried until one is free.
std::string WithRandomLetters(std::string_view prefix);
// How many names WithRandomLetters gives a new file before its creation fails.
inline constexpr int kFreshNameTries = 16;

#endif  // KELVO_FILES_OS_FILE_COMMON_H_
