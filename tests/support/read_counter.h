// The bytes that the files layer has read from files in this test program: a program linked with
// kelvo_read_counter counts them in place of the programs' read_count.cc, which keeps nothing.
#ifndef KELVO_TESTS_SUPPORT_READ_COUNTER_H_
#define KELVO_TESTS_SUPPORT_READ_COUNTER_H_

#include <cstdint>

// Bytes read by OsFile::Read and OsFile::ReadAt in this process so far.
std::uint64_t BytesReadFromFiles() noexcept;

#endif  // KELVO_TESTS_SUPPORT_READ_COUNTER_H_
