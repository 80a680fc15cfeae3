// Support for the line-file tests: a fixture that runs each test in a fresh scratch directory
// of its own, and small helpers to make files, read them back, read or append lines through the
// line files and catch failure numbers.
#ifndef KELVO_TESTS_FILES_FILE_TEST_SUPPORT_H_
#define KELVO_TESTS_FILES_FILE_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "files/line_appender.h"
#include "files/line_reader.h"
#include "support/scratch_dir.h"

// Runs each test with a fresh scratch directory as the current directory.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::current_path();
    std::filesystem::current_path(scratch_.Path());
  }
  void TearDown() override { std::filesystem::current_path(home_); }

  const std::filesystem::path& Dir() const { return scratch_.Path(); }

 private:
  ScratchDir scratch_;
  std::filesystem::path home_;
};

inline void WriteFile(const std::string& name, std::string_view bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << name;
}

inline std::string FileBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// n bytes that differ from their neighbours, so that a misplaced or lost block shows.
inline std::string Pattern(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>('!' + i % 89);
  return bytes;
}

// Every line of the file name, read by a LineReader.
inline std::vector<std::string> ReadAllLines(const std::string& name) {
  LineReader reader;
  reader.Open(name);
  std::vector<std::string> lines;
  while (!reader.AtEnd()) lines.push_back(reader.ReadLine());
  return lines;
}

// Appends one line to the file name with a LineAppender.
inline void AppendLine(const std::string& name, const std::string& text) {
  LineAppender appender;
  appender.Open(name);
  appender.WriteLine(text);
  appender.Close();
}

// The number of the failure that body raises, or 0 when it raises none.
inline int FailureOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const Failure& failure) {
    return static_cast<int>(failure.Number());
  }
  return 0;
}

#endif  // KELVO_TESTS_FILES_FILE_TEST_SUPPORT_H_
