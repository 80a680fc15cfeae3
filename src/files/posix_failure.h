// The failure for an error code of a POSIX call: shared by the files layer's POSIX
// implementations, so that each errno is turned into its failure by one table.
#ifndef KELVO_FILES_POSIX_FAILURE_H_
#define KELVO_FILES_POSIX_FAILURE_H_

#include <source_location>

#include "base/failure.h"
#include "files/os_file_common.h"

FailureNumber FailureFor(int error, Call call);

// Throws the failure for error, keeping error as the failure's system error code.
[[noreturn]] void Raise(int error, Call call,
                        std::source_location where = std::source_location::current());

struct stat;
struct FileStatus;
// The status that stat gave, as the files layer tells it.
FileStatus StatusOf(const struct stat& status);

#endif  // KELVO_FILES_POSIX_FAILURE_H_
