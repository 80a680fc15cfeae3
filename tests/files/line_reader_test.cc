/*
 * Checks how a file's bytes are cut into lines, how far the reader reads ahead, and which opens
 * and reads it refuses. One table of bytes and expected lines drives both the test of ReadLine and
 * the test of the two part-wise reads, so all three are held to the same rules. A CR ends a line
 * and takes an LF behind it along, an LF alone is part of the line, NULs are dropped, and byte 26
 * ends the text. Reads need an open file, and a read past the last line fails rather than giving
 * an empty line.
 */
#include "files/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "files/line_appender.h"
#include "files/os_file.h"
#include "support/line_files.h"
#include "support/read_counter.h"

using namespace std::string_literals;

namespace {

using LineReaderTest = InTempDir;

struct ReadingCase {
  const char* title;
  std::string bytes;
  std::vector<std::string> lines;
};

// Files and the lines read from them.
std::vector<ReadingCase> ReadingCases() {
  // Files are read in 512-byte blocks. Behind 511 bytes a CR is the last byte of the first block
  // and its LF the first of the next; 512 bytes fill the block, so what follows is seen only after
  // another read.
  const std::string x511(511, 'x');
  const std::string x512(512, 'x');
  const std::string longest(LineReader::kMaxLineLength, 'q');
  // Two rules are easy to miss. A CR right behind an LF is data, so "a\n\rb\r\n" is the single
  // line "a\n\rb". And a NUL behind the last line end, though dropped, still counts as text:
  // "abc\r\n" with two NULs gives "abc" and an empty line, while a mark in that place gives only
  // "abc".
  return {
      {"empty file", "", {}},
      {"no line end", "abc", {"abc"}},
      {"CR LF", "abc\r\n", {"abc"}},
      {"end-of-file mark behind the last line end", "abc\r\n\x1a", {"abc"}},
      {"mark as the first byte",
       "\x1a"
       "abc\r\n",
       {}},
      {"empty second line", "abc\r\n\r\n", {"abc", ""}},
      {"CR alone ends a line", "abc\rdef", {"abc", "def"}},
      {"CR CR LF", "abc\r\r\n", {"abc", ""}},
      {"LF alone stays in the line", "a\nb\n", {"a\nb\n"}},
      {"CR right behind an LF stays", "a\n\rb\r\n", {"a\n\rb"}},
      {"run of LFs, then a CR", "a\n\n\rb\r", {"a\n\n\rb"}},
      {"NUL behind an LF is skipped", "a\n\0b\r\n"s, {"a\nb"}},
      {"NUL is skipped", "a\0b\r\n"s, {"ab"}},
      {"NULs behind the last line end", "abc\r\n\0\0"s, {"abc", ""}},
      {"NUL alone", "\0"s, {""}},
      {"mark ends the text",
       "abc\x1a"
       "def\r\n",
       {"abc"}},
      {"mark at offset 10 of 300", "0123456789\x1a" + std::string(289, 'y'), {"0123456789"}},
      {"bytes 128 to 255 and control codes",
       "\x80\xb0\xff\t\x01\x1b[\r\n",
       {"\x80\xb0\xff\t\x01\x1b["}},
      {"CR at 511, its LF at 512", x511 + "\r\nnext", {x511, "next"}},
      {"CR at 511, a line at 512", x511 + "\rnext", {x511, "next"}},
      {"LF at 511, CR at 512", x511 + "\n\rz\r\n", {x511 + "\n\rz"}},
      {"mark right behind a block boundary",
       x512 + "\x1a"
              "hidden\r\n",
       {x512}},
      {"line end right behind a block boundary", x512 + "\r\n", {x512}},
      {"line of 2,000 bytes", Pattern(2000) + "\r\nend", {Pattern(2000), "end"}},
      {"longest line, NULs not counted", "\0"s + longest + "\0\r\n"s, {longest}},
  };
}

TEST_F(LineReaderTest, ReadsTheLinesOfTheText) {
  for (const ReadingCase& row : ReadingCases()) {
    SCOPED_TRACE(row.title);
    WriteBytes("file_id.diz", row.bytes);
    LineReader reader;
    reader.Open("file_id.diz");
    std::vector<std::string> lines;
    while (!reader.AtEnd()) lines.push_back(reader.ReadLine());
    EXPECT_EQ(lines, row.lines);
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_EQ(FailureOf([&] { reader.ReadLine(); }), FailureNumber::kInputPastEndOfFile);
    reader.Close();

    // The same lines without asking AtEnd first, as the tag line is read.
    reader.Open("file_id.diz");
    for (const std::string& line : row.lines) EXPECT_EQ(reader.ReadLine(), line);
    EXPECT_EQ(FailureOf([&] { reader.ReadLine(); }), FailureNumber::kInputPastEndOfFile);
    reader.Close();
    EXPECT_EQ(ReadBytes("file_id.diz"), row.bytes);
  }
}

// Where char is signed, bytes 128 to 255 are negative and so fall outside the range, as they
// should.
bool IsLayoutByte(char byte) { return byte >= 9 && byte <= 13; }

// The parts make the lines: whole lines are lines each ended by CR LF, with no other NUL, CR,
// LF or 26; a plain piece of a line holds none of NUL, 9 to 13 and 26, any other piece only
// bytes 9 to 13; the last piece ends the line, and AtEnd stays false before it.
TEST_F(LineReaderTest, GivesTheLinesInPartsByTheSameRules) {
  for (const bool whole_lines : {false, true}) {
    SCOPED_TRACE(whole_lines ? "ReadTextPart" : "ReadLinePart");
    for (const ReadingCase& row : ReadingCases()) {
      SCOPED_TRACE(row.title);
      WriteBytes("file_id.diz", row.bytes);
      LineReader reader;
      reader.Open("file_id.diz");
      const auto read = [&] { return whole_lines ? reader.ReadTextPart() : reader.ReadLinePart(); };
      std::vector<std::string> lines;
      while (!reader.AtEnd()) {
        std::string line;
        // The loop has no condition of its own: it is left when a part holds whole lines or ends
        // the line. Until then the pieces are joined in line.
        for (TextPart part = read();; part = read()) {
          if (part.whole_lines) {
            EXPECT_TRUE(whole_lines);
            EXPECT_TRUE(line.empty());
            for (std::string_view rest = part.text; !rest.empty();) {
              const std::size_t end = rest.find('\r');
              // This has to stop the test, because substr with npos as its start would throw.
              ASSERT_NE(end, std::string_view::npos);
              ASSERT_EQ(rest.substr(end, 2), "\r\n");
              // The s suffix keeps the leading NUL in the set; as a plain C string the set would
              // be empty.
              EXPECT_EQ(rest.substr(0, end).find_first_of("\0\n\x1a"s), std::string::npos);
              lines.emplace_back(rest.substr(0, end));
              rest.remove_prefix(end + 2);
            }
            break;
          }
          line += part.text;
          if (part.plain) {
            EXPECT_EQ(part.text.find_first_of("\0\t\n\v\f\r\x1a"s), std::string::npos);
          } else {
            EXPECT_FALSE(part.text.empty());
            EXPECT_TRUE(std::all_of(part.text.begin(), part.text.end(), IsLayoutByte));
          }
          if (part.ends_line) {
            lines.push_back(line);
            break;
          }
          // If AtEnd were already true here, a caller that asks it between parts would lose the
          // end of the line.
          ASSERT_FALSE(reader.AtEnd());
        }
      }
      EXPECT_EQ(lines, row.lines);
      EXPECT_EQ(FailureOf([&] { read(); }), FailureNumber::kInputPastEndOfFile);
    }
  }
}

TEST_F(LineReaderTest, LineLongerThanTheLimitIsRefused) {
  // Both rows are one byte over the limit. The LFs count as a single line because an LF alone ends
  // none, so a file without any CR is bounded as well.
  const struct {
    const char* title;
    std::string bytes;
  } table[] = {
      {"ordinary bytes", std::string(LineReader::kMaxLineLength + 1, 'q') + "\r\n"},
      {"a run of LFs", std::string(LineReader::kMaxLineLength + 1, '\n')},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.title);
    WriteBytes("file_id.diz", row.bytes);
    LineReader reader;
    reader.Open("file_id.diz");
    EXPECT_EQ(FailureOf([&] { reader.ReadLine(); }), FailureNumber::kIllegalFunctionCall);
    // In parts too, before the part that goes beyond the limit is given.
    reader.Close();
    reader.Open("file_id.diz");
    std::size_t given = 0;
    EXPECT_EQ(FailureOf([&] {
                // Only the exception ends this loop. A part is added once it has been returned, so
                // given never includes the refused one.
                for (;;) given += reader.ReadLinePart().text.size();
              }),
              FailureNumber::kIllegalFunctionCall);
    EXPECT_LE(given, LineReader::kMaxLineLength);
  }
}

TEST_F(LineReaderTest, ReadsIn512ByteBlocks) {
  WriteBytes("file_id.diz", Pattern(2000));
  const std::uint64_t before = BytesReadFromFiles();
  LineReader reader;
  reader.Open("file_id.diz");
  EXPECT_FALSE(reader.AtEnd());
  // AtEnd has to look at the first byte and so loads one block, no more. The line has no end
  // before byte 2000, so ReadLine fetches the other 1488 bytes.
  EXPECT_EQ(BytesReadFromFiles() - before, 512u);
  EXPECT_EQ(reader.ReadLine(), Pattern(2000));
  EXPECT_EQ(BytesReadFromFiles() - before, 2000u);
}

TEST_F(LineReaderTest, OpenAndCloseLifecycle) {
  WriteBytes("file_id.diz", "one\r\ntwo\r\n");
  LineReader reader;
  EXPECT_EQ(FailureOf([&] { reader.AtEnd(); }), FailureNumber::kBadFileNameOrNumber);
  EXPECT_EQ(FailureOf([&] { reader.ReadLine(); }), FailureNumber::kBadFileNameOrNumber);
  reader.Close();
  EXPECT_EQ(FailureOf([&] { reader.Open("kelvo.cnf"); }), FailureNumber::kFileNotFound);
  EXPECT_EQ(FailureOf([&] { reader.AtEnd(); }), FailureNumber::kBadFileNameOrNumber);

  reader.Open("file_id.diz");
  EXPECT_EQ(FailureOf([&] { reader.Open("file_id.diz"); }), FailureNumber::kFileAlreadyOpen);
  // The refused Open has not moved the reader, which still starts with the first line.
  EXPECT_EQ(reader.ReadLine(), "one");
  EXPECT_EQ(reader.ReadLine(), "two");
  EXPECT_TRUE(reader.AtEnd());
  reader.Close();
  EXPECT_EQ(FailureOf([&] { reader.AtEnd(); }), FailureNumber::kBadFileNameOrNumber);

  // Opened again, it starts afresh at the first byte.
  reader.Open("file_id.diz");
  EXPECT_FALSE(reader.AtEnd());
  EXPECT_EQ(reader.ReadLine(), "one");
}

TEST_F(LineReaderTest, NamesMatchWithoutRegardToLetterCase) {
  WriteBytes("FILE_ID.DIZ", "upper\r\n");
  LineReader reader;
  reader.Open("file_id.diz");
  EXPECT_EQ(reader.ReadLine(), "upper");
}

TEST_F(LineReaderTest, NamesThatAreNoPlainFileNameAreRefused) {
  // The s suffix matters for the last name: it keeps all seven characters, where a plain literal
  // would stop at the NUL and pass the acceptable name "file".
  for (const std::string& name : {""s, "sub/file_id.diz"s, "file\0id"s}) {
    SCOPED_TRACE(name);
    LineReader reader;
    EXPECT_EQ(FailureOf([&] { reader.Open(name); }), FailureNumber::kBadFileNameOrNumber);
  }
}

TEST_F(LineReaderTest, TwoReadersOfOneFileWorkSideBySide) {
  WriteBytes("file_id.diz", "a\r\nb\r\n");
  OpenFileList files;
  LineReader first(files);
  LineReader second(files);
  first.Open("file_id.diz");
  EXPECT_EQ(first.ReadLine(), "a");
  second.Open("FILE_ID.DIZ");
  EXPECT_EQ(second.ReadLine(), "a");
  EXPECT_EQ(first.ReadLine(), "b");
  EXPECT_TRUE(first.AtEnd());
  EXPECT_EQ(second.ReadLine(), "b");
  // An appender may not join them, nor a reader join an appender.
  LineAppender appender(files);
  // Both readers are still open here, and both have to close before the same Open succeeds further
  // down.
  EXPECT_EQ(FailureOf([&] { appender.Open("file_id.diz"); }), FailureNumber::kFileAlreadyOpen);
  first.Close();
  second.Close();
  appender.Open("file_id.diz");
  EXPECT_EQ(FailureOf([&] { first.Open("File_Id.Diz"); }), FailureNumber::kFileAlreadyOpen);
  EXPECT_EQ(FailureOf([&] { first.AtEnd(); }), FailureNumber::kBadFileNameOrNumber);
  EXPECT_EQ(ReadBytes("file_id.diz"), "a\r\nb\r\n");
}

}  // namespace
