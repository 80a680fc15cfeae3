// ReadBytes and WriteBytes: a whole file read or written byte for byte, the one way the tests,
// benchmarks and fuzz targets make and read back their files. A file that cannot be read or
// written throws std::runtime_error. Needs no test framework.
#ifndef KELVO_TESTS_SUPPORT_FILE_BYTES_H_
#define KELVO_TESTS_SUPPORT_FILE_BYTES_H_

#include <filesystem>
#include <string>
#include <string_view>

std::string ReadBytes(const std::filesystem::path& path);
// The same bytes put at the end of `bytes`, for a caller that keeps them behind a text of its own.
void AppendBytes(const std::filesystem::path& path, std::string& bytes);
// Replaces the file's bytes, making the file and the directories above it where they are missing.
void WriteBytes(const std::filesystem::path& path, std::string_view bytes);

#endif  // KELVO_TESTS_SUPPORT_FILE_BYTES_H_
