#include "console/redirected_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "console/text_console.h"
#include "base/failure.h"

namespace {

struct Print {
  std::string text;
  bool line_end;
};

TEST(RedirectedStreamTest, Bytes) {
  const std::string x21(21, 'x');
  const std::string b60(60, 'b');
  const std::string b59(59, 'b');
  const struct {
    const char* title;
    std::vector<Print> prints;
    std::string bytes;
  } cases[] = {
      {"three-byte line", {{"abc", true}}, "abc\r\n"},
      {"empty line", {{"", true}}, "\r\n"},
      {"text without line end", {{"abc", false}}, "abc"},
      {"bytes 10 and 13 each become CR LF", {{"a\nb\rc\r\nd", false}}, "a\r\nb\r\nc\r\n\r\nd"},
      {"control and high bytes pass unchanged",
       {{std::string("\x00\x07\x1b[2J\x0b\x0c\x1c\xc4\xff", 11), false}},
       std::string("\x00\x07\x1b[2J\x0b\x0c\x1c\xc4\xff", 11)},
      {"fit rule at column 22", {{x21, false}, {b60, false}}, x21 + "\r\n" + b60},
      {"59 bytes at column 22 stay", {{x21, false}, {b59, false}}, x21 + b59},
      {"no wrap at 80", {{std::string(100, 'w'), true}}, std::string(100, 'w') + "\r\n"},
      {"a long text from column 1 is not moved",
       {{"", true}, {std::string(90, 'l'), false}},
       "\r\n" + std::string(90, 'l')},
      {"column 1 after a line feed inside a text",
       {{std::string(70, 'a') + "\n", false}, {b60, false}},
       std::string(70, 'a') + "\r\n" + b60},
      {"column 1 after byte 11",
       {{std::string(70, 'a') + "\x0b", false}, {b60, false}},
       std::string(70, 'a') + "\x0b" + b60},
      {"column 1 after byte 12",
       {{std::string(70, 'a') + "\x0c", false}, {b60, false}},
       std::string(70, 'a') + "\x0c" + b60},
      {"tab moves to column 9: 72 more bytes fit, 73 do not",
       {{"\t", false},
        {std::string(72, 'f'), false},
        {"", true},
        {"\t", false},
        {std::string(73, 'g'), false}},
       "\t" + std::string(72, 'f') + "\r\n\t\r\n" + std::string(73, 'g')},
      {"control bytes count one column each",
       {{std::string(78, 'c') + "\x07\x1c", false}, {"z", false}},
       std::string(78, 'c') + "\x07\x1c\r\nz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    RedirectedStream stream;
    for (const Print& print : c.prints) stream.Print(print.text, print.line_end, 80);
    EXPECT_EQ(stream.Pending(), c.bytes);
  }
}

// A pipe that the console writes into and the test reads from.
class Pipe {
 public:
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    read_fd_ = fds[0];
    write_fd_ = fds[1];
  }
  ~Pipe() {
    CloseRead();
    close(write_fd_);
  }
  int WriteFd() const { return write_fd_; }
  void CloseRead() {
    if (read_fd_ >= 0) close(read_fd_);
    read_fd_ = -1;
  }
  // Everything written so far.
  std::string Read() {
    std::string bytes;
    pollfd ready{read_fd_, POLLIN, 0};
    while (poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN)) {
      char buffer[4096];
      const ssize_t got = read(read_fd_, buffer, sizeof buffer);
      if (got <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
  }

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

TEST(RedirectedConsoleTest, RunWritesOnlyThePrintedText) {
  Pipe out;
  TextConsole console(out.WriteFd());
  console.ClearScreen();
  console.SetTextMode();
  console.SetTextWidth(80);
  console.PrintRuleMessage(" Added line to end of file. Done!");
  console.SetColour(5);
  console.PrintLine("abc");
  EXPECT_THROW(console.SetColour(32), Failure);
  EXPECT_THROW(console.SetTextWidth(79), Failure);
  console.PrintText("tag");
  console.RestoreConsole();
  EXPECT_EQ(out.Read(),
            std::string(20, '\xc4') + "\xaf Added line to end of file. Done!\r\nabc\r\ntag");
}

TEST(RedirectedConsoleTest, NothingIsWrittenBeforeAFlush) {
  Pipe out;
  TextConsole console(out.WriteFd());
  console.PrintLine("abc");
  EXPECT_EQ(out.Read(), "");
  console.Flush();
  EXPECT_EQ(out.Read(), "abc\r\n");
}

TEST(RedirectedConsoleTest, ReportIsWrittenExactlyAfterThePrintedText) {
  Pipe out;
  TextConsole console(out.WriteFd());
  console.PrintLine("seen");
  const std::string report("\r\nFile not found in x.cc\x1b[31m\x00\r\n", 27);
  console.WriteReport(report);
  console.RestoreConsole();
  EXPECT_EQ(out.Read(), "seen\r\n" + report);
  EXPECT_FALSE(console.KeysAndScreenAreTerminals());
}

// A closed pipe that could end the process would end this test before its last line.
TEST(RedirectedConsoleTest, ClosedPipeIsIgnored) {
  Pipe out;
  TextConsole console(out.WriteFd());
  console.PrintLine("first");
  out.CloseRead();
  console.PrintLine(std::string(100000, 'p'));
  console.Flush();
  console.PrintLine("after");
  console.RestoreConsole();
}

TEST(RedirectedConsoleTest, RestoreWithoutUseWritesNothing) {
  Pipe out;
  TextConsole console(out.WriteFd());
  console.RestoreConsole();
  console.Flush();
  EXPECT_EQ(out.Read(), "");
}

}  // namespace
