// The harness of the line-file tests: a fixture that runs each test in a fresh scratch directory
// of its own, small helpers to make the bytes of a file, read or append lines through the line
// files and catch failure numbers, and the check, shared by both platforms, of what the line
// files make of an entry that is no file of one name.
#ifndef KELVO_TESTS_SUPPORT_LINE_FILES_H_
#define KELVO_TESTS_SUPPORT_LINE_FILES_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "files/line_appender.h"
#include "files/line_reader.h"
#include "support/file_bytes.h"
#include "support/scratch_dir.h"

// Runs each test with a fresh scratch directory as the current directory.
class InTempDir : public ::testing::Test {
 protected:
  explicit InTempDir(ScratchDir::Place place = ScratchDir::Place::kTemporary) : scratch_(place) {}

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

// The failure that body raises, if any.
inline std::optional<FailureNumber> FailureOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const Failure& failure) {
    return failure.Number();
  }
  return std::nullopt;
}

// What FailureOf gives for a body that raises no failure.
inline constexpr std::optional<FailureNumber> kNoFailure;

// A failure number in the message of an assertion that fails: its number.
inline void PrintTo(FailureNumber number, std::ostream* out) { *out << static_cast<int>(number); }

struct UnderTheName {
  const char* title;
  std::function<bool()> make;  // false: this system cannot make the entry
  std::optional<FailureNumber> reader_failure;
  std::optional<FailureNumber> appender_failure;
};

// Each row puts something under the name file_id.diz (a file "target" with "abc" CR LF 26 and an
// empty directory "elsewhere" are always there) and tells what a reader and an appender make of
// it; nothing is changed anywhere. Gives the titles of the rows that could not be made.
inline std::string CheckUnderTheName(const std::vector<UnderTheName>& table) {
  std::string not_made;
  for (const UnderTheName& row : table) {
    SCOPED_TRACE(row.title);
    std::filesystem::remove_all("file_id.diz");
    std::filesystem::remove_all("elsewhere");
    std::filesystem::create_directory("elsewhere");
    WriteBytes("target", "abc\r\n\x1a");
    if (!row.make()) {
      not_made += std::string(" ") + row.title + ";";
      continue;
    }
    EXPECT_EQ(
        FailureOf([] { EXPECT_EQ(ReadAllLines("file_id.diz"), std::vector<std::string>{"abc"}); }),
        row.reader_failure);
    LineAppender appender;
    EXPECT_EQ(FailureOf([&] { appender.Open("file_id.diz"); }), row.appender_failure);
    EXPECT_EQ(FailureOf([&] { appender.WriteLine("T"); }), FailureNumber::kBadFileNameOrNumber);
    EXPECT_EQ(ReadBytes("target"), "abc\r\n\x1a");
    EXPECT_TRUE(std::filesystem::is_empty("elsewhere"));
  }
  return not_made;
}

#endif  // KELVO_TESTS_SUPPORT_LINE_FILES_H_
