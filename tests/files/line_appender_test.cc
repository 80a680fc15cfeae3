/*
 * Checks where an appended line lands, when its bytes reach the file, and which opens are refused.
 * Most cases write known bytes, run Open, WriteLine and Close, and compare the file between these
 * steps as well as after them. A line goes behind the text, which stops at the first mark (byte
 * 26) in the last 128 bytes or else at the end of the file, and a CR LF is put in front if the
 * text ends in neither CR nor LF. Components given the same OpenFileList refuse conflicting opens
 * among themselves, while a lock on the file itself keeps out appenders that share no list.
 */
#include "files/line_appender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files/line_reader.h"
#include "files/open_file_list.h"
#include "files/os_file.h"
#include "support/line_files.h"
#include "support/read_counter.h"

using namespace std::string_literals;

namespace {

using LineAppenderTest = InTempDir;

std::vector<std::string> DirectoryEntries() {
  std::vector<std::string> names;
  // The iterator gives entries in no fixed order, which does not matter here because the callers
  // expect exactly one name.
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST_F(LineAppenderTest, AppendsBehindTheText) {
  // 172 + 1 + 127 = 300 bytes put the mark at offset 172, the first of the last 128. With y in
  // front, CR LF T CR LF covers the mark and four z, hence substr(4); with LF in front, T CR LF
  // covers the mark and two z. The file is not cut off behind the new line, so the other z stay.
  const std::string y172(172, 'y');
  const std::string z127(127, 'z');
  const struct {
    const char* title;
    std::string before;
    std::optional<std::string> text;  // none: opened and closed without a line
    std::string after;
  } table[] = {
      {"empty file", "", "T", "T\r\n"},
      {"text ends in CR LF", "abc\r\n", "T", "abc\r\nT\r\n"},
      {"text ends in CR", "abc\r", "T", "abc\rT\r\n"},
      {"text ends in LF", "abc\n", "T", "abc\nT\r\n"},
      {"text without a line end", "abc", "T", "abc\r\nT\r\n"},
      {"mark behind a line end", "abc\r\n\x1a", "T", "abc\r\nT\r\n"},
      {"mark behind a line without line end", "abc\x1a", "T", "abc\r\nT\r\n"},
      {"mark as the only byte", "\x1a", "T", "T\r\n"},
      {"first of two marks",
       "ab\r\n\x1a"
       "c\x1a",
       "T", "ab\r\nT\r\n"},
      {"bytes behind the mark stay", "ab\r\n\x1aXYZW", "T", "ab\r\nT\r\nZW"},
      {"mark ahead of the last 128 bytes", "0123456789\x1a" + std::string(287, 'y') + "\r\n", "T",
       "0123456789\x1a" + std::string(287, 'y') + "\r\nT\r\n"},
      {"mark just outside the last 128 bytes", y172.substr(1) + "\x1a" + z127 + "\r\n", "T",
       y172.substr(1) + "\x1a" + z127 + "\r\nT\r\n"},
      {"mark first of the last 128 bytes", y172 + "\x1a" + z127, "T",
       y172 + "\r\nT\r\n" + z127.substr(4)},
      {"mark first of the last 128, LF in front", y172.substr(1) + "\n\x1a" + z127, "T",
       y172.substr(1) + "\nT\r\n" + z127.substr(2)},
      {"empty text", "abc\r\n", "", "abc\r\n\r\n"},
      {"NUL, mark and bytes 128 to 255 in the text", "", "a\0\x1a\xff\t\r\nb"s,
       "a\0\x1a\xff\t\r\nb\r\n"s},
      {"text of 600 bytes", "abc\r\n", Pattern(600), "abc\r\n" + Pattern(600) + "\r\n"},
      {"text of 510 bytes behind a line end", "abc", Pattern(510),
       "abc\r\n" + Pattern(510) + "\r\n"},
      {"text of 1,100 bytes over a mark", "abc\x1a", Pattern(1100),
       "abc\r\n" + Pattern(1100) + "\r\n"},
      {"no line written", "abc", std::nullopt, "abc"},
      {"no line written, mark at the end", "abc\r\n\x1a", std::nullopt, "abc\r\n\x1a"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.title);
    WriteBytes("file_id.diz", row.before);
    LineAppender appender;
    appender.Open("file_id.diz");
    EXPECT_EQ(ReadBytes("file_id.diz"), row.before);
    if (row.text) {
      appender.WriteLine(*row.text);
      // The 4 allows for a CR LF in front and one behind. Up to 508 bytes of text therefore fit
      // the 512-byte buffer in every row, and the file must not have changed before Close.
      if (row.text->size() + 4 <= 512) {
        EXPECT_EQ(ReadBytes("file_id.diz"), row.before);
      }
    }
    appender.Close();
    EXPECT_EQ(ReadBytes("file_id.diz"), row.after);
  }
}

TEST_F(LineAppenderTest, WriteBufferHolds512Bytes) {
  // A buffer that is exactly full still waits: 510 + 2 = 512 leaves nothing on disk, while 511 + 2
  // = 513 sends 512 bytes and keeps the LF. The 1100 bytes are no multiple of 512, so they show a
  // long text going out whole, with just its CR LF left for Close.
  const struct {
    std::size_t text;
    std::size_t on_disk;  // bytes in the file after WriteLine, before Close
  } table[] = {
      {510, 0}, {511, 512}, {512, 512}, {600, 512}, {1023, 1024}, {1024, 1024}, {1100, 1100},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.text);
    std::filesystem::remove("FILE_ID.DIZ");
    LineAppender appender;
    appender.Open("file_id.diz");
    const std::string line = Pattern(row.text) + "\r\n";
    appender.WriteLine(Pattern(row.text));
    EXPECT_EQ(ReadBytes("FILE_ID.DIZ"), line.substr(0, row.on_disk));
    appender.Close();
    EXPECT_EQ(ReadBytes("FILE_ID.DIZ"), line);
  }
}

TEST_F(LineAppenderTest, SearchReadsOnlyTheLast128BytesAndTheOneInFront) {
  for (const std::size_t size :
       std::initializer_list<std::size_t>{0, 1, 127, 128, 129, 130, 100000}) {
    SCOPED_TRACE(size);
    WriteBytes("file_id.diz", std::string(size, 'x'));
    const std::uint64_t before = BytesReadFromFiles();
    LineAppender appender;
    appender.Open("file_id.diz");
    // The counter keeps running, so the difference is what Open read. The byte in front of the 128
    // tells whether the text ends in a line end when the mark is the first of them. Sizes up to
    // 129 are read whole.
    EXPECT_EQ(BytesReadFromFiles() - before, std::min<std::size_t>(size, 129));
    appender.Close();
  }
}

TEST_F(LineAppenderTest, CreatesAMissingFileUnderItsNameInCapitals) {
  LineAppender appender;
  appender.Open("file_id.diz");
  EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"FILE_ID.DIZ"});
  EXPECT_EQ(ReadBytes("FILE_ID.DIZ"), "");
  appender.WriteLine("T");
  appender.Close();
  EXPECT_EQ(ReadBytes("FILE_ID.DIZ"), "T\r\n");

  // An entry in other letters is appended to under its own name.
  std::filesystem::remove("FILE_ID.DIZ");
  WriteBytes("File_Id.Diz", "abc\r\n");
  appender.Open("file_id.diz");
  appender.WriteLine("T");
  appender.Close();
  EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"File_Id.Diz"});
  EXPECT_EQ(ReadBytes("File_Id.Diz"), "abc\r\nT\r\n");
}

TEST_F(LineAppenderTest, OpenAndCloseLifecycle) {
  WriteBytes("file_id.diz", "abc\r\n");
  WriteBytes("kelvo.cnf", "TAG\r\nsecond\r\n");
  OpenFileList files;
  LineAppender appender(files);
  EXPECT_EQ(FailureOf([&] { appender.WriteLine("T"); }), FailureNumber::kBadFileNameOrNumber);
  appender.Close();

  // The order of a run: the tag line is read while the description file is open for appending.
  appender.Open("file_id.diz");
  // The refused second Open must not disturb the first: the file stays open and takes the tag line
  // further down.
  EXPECT_EQ(FailureOf([&] { appender.Open("file_id.diz"); }), FailureNumber::kFileAlreadyOpen);
  LineAppender second(files);
  EXPECT_EQ(FailureOf([&] { second.Open("FILE_ID.DIZ"); }), FailureNumber::kFileAlreadyOpen);
  LineReader reader(files);
  EXPECT_EQ(FailureOf([&] { reader.Open("file_id.diz"); }), FailureNumber::kFileAlreadyOpen);
  reader.Open("kelvo.cnf");
  const std::string tag = reader.ReadLine();
  reader.Close();
  appender.WriteLine(tag);
  appender.Close();
  appender.Close();
  EXPECT_EQ(FailureOf([&] { appender.WriteLine("T"); }), FailureNumber::kBadFileNameOrNumber);
  EXPECT_EQ(ReadBytes("file_id.diz"), "abc\r\nTAG\r\n");
  EXPECT_EQ(ReadBytes("kelvo.cnf"), "TAG\r\nsecond\r\n");
}

// As the end of a run closes what a failure left open: the appender writes out its buffer and
// puts its line on disk, and each file comes off the list.
TEST_F(LineAppenderTest, CloseWritesOutTheBufferAndTakesTheFileOffTheList) {
  WriteBytes("file_id.diz", "abc\r\n\x1a");
  WriteBytes("kelvo.cnf", "TAG\r\n");
  OpenFileList files;
  LineAppender appender(files);
  LineReader reader(files);
  appender.Open("file_id.diz");
  appender.WriteLine("T");
  reader.Open("kelvo.cnf");
  appender.Close();
  reader.Close();
  EXPECT_EQ(ReadBytes("file_id.diz"), "abc\r\nT\r\n");
  EXPECT_EQ(FailureOf([&] { appender.WriteLine("T"); }), FailureNumber::kBadFileNameOrNumber);
  EXPECT_EQ(FailureOf([&] { reader.AtEnd(); }), FailureNumber::kBadFileNameOrNumber);
  // Both are off the list: the files can be opened for appending again.
  LineAppender again(files);
  // The reader had this file open, so an entry it left on the list would make this Open fail with
  // kFileAlreadyOpen.
  again.Open("kelvo.cnf");
  again.Close();
  again.Open("file_id.diz");
  again.Close();
}

TEST_F(LineAppenderTest, DestroyingOpenComponentsDropsTheBufferAndTheListEntry) {
  WriteBytes("file_id.diz", "abc\r\n\x1a");
  OpenFileList files;
  {
    LineReader reader(files);
    reader.Open("file_id.diz");
  }
  {
    LineAppender appender(files);
    appender.Open("file_id.diz");
    // The three bytes are still in the buffer when the appender is destroyed without Close, so the
    // file keeps its mark. The Open after this block succeeds only if the list entry is gone too.
    appender.WriteLine("T");
  }
  EXPECT_EQ(ReadBytes("file_id.diz"), "abc\r\n\x1a");
  LineAppender appender(files);
  appender.Open("file_id.diz");
  appender.Close();
  EXPECT_EQ(ReadBytes("file_id.diz"), "abc\r\n\x1a");
}

// The lock of one appender keeps a second one out for as long as it waits, but keeps no reader
// from the file's bytes.
TEST_F(LineAppenderTest, LockKeepsASecondAppenderOutButNoReader) {
  WriteBytes("file_id.diz", "abc\r\n");
  OsFile holder = OsFile::OpenForUpdate("file_id.diz");
  holder.Lock(std::chrono::milliseconds(0));
  LineReader reader;
  reader.Open("file_id.diz");
  EXPECT_EQ(reader.ReadLine(), "abc");
  reader.Close();
  // No list is shared with the holder, so the refusal comes from the lock alone, after a wait of
  // at most 50 ms.
  LineAppender appender(std::chrono::milliseconds(50));
  EXPECT_EQ(FailureOf([&] { appender.Open("file_id.diz"); }), FailureNumber::kPermissionDenied);
  EXPECT_EQ(ReadBytes("file_id.diz"), "abc\r\n");
  holder.Close();
  appender.Open("file_id.diz");
  appender.WriteLine("T");
  appender.Close();
  EXPECT_EQ(ReadBytes("file_id.diz"), "abc\r\nT\r\n");
}

}  // namespace
