// Where the files layer tells of the bytes it has read from files (OsFile::Read and ReadAt), so
// that a test can see how much of a file was read. The programs link read_count.cc, which keeps
// nothing; a test program links a counter of its own in its place (tests/support/read_counter.h).
#ifndef KELVO_FILES_READ_COUNT_H_
#define KELVO_FILES_READ_COUNT_H_

#include <cstddef>

void CountBytesRead(std::size_t bytes) noexcept;

#endif  // KELVO_FILES_READ_COUNT_H_
