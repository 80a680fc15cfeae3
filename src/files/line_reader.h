// LineReader: reads a text file of the current directory line by line.
//
// A line ends at CR, or at CR LF; an LF alone never ends a line and stays in it, and so does a CR
// that follows directly on such an LF. NUL bytes are skipped, and the first byte 26 ends the text
// of the file: nothing at or behind it is read. Every other byte passes unchanged. A line holds
// at most 32,766 bytes. The file is read in blocks of 512 bytes and never held whole.
//
// Open finds the name without regard to letter case and opens only a regular file, never through
// a symbolic link and never the file that standard output writes to, so that the program cannot
// read back its own output; several readers may hold one file, but not while an appender holds
// it. Reads never wait: a file that has no byte to give yet fails. AtEnd,
// ReadLine and Close then work on the open file; each operation succeeds or throws a Failure.
// Destroying an open reader closes its file quietly and takes it off the open-file list.
//
// Open with an OsFile instead of a name reads a file that the caller has opened, from its file
// position on; such a file is not put on the open-file list.
#ifndef KELVO_FILES_LINE_READER_H_
#define KELVO_FILES_LINE_READER_H_

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "files/os_file.h"

class LineReader {
 public:
  static constexpr std::size_t kMaxLineLength = 32766;

  LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  void Open(std::string_view name);
  void Open(OsFile file);
  // True when no further line can be read: at the physical end or in front of a byte 26.
  bool AtEnd();
  // The next line without its line end; FailureNumber::kInputPastEndOfFile at the end,
  // kIllegalFunctionCall for a line longer than kMaxLineLength.
  std::string ReadLine();
  // The same into `line`, which is emptied first and keeps its storage, so that a loop over the
  // lines of a file allocates nothing once the longest line has been held.
  void ReadLine(std::string& line);
  // Does nothing when the reader is not open.
  void Close();

 private:
  static constexpr int kEnd = -1;

  void CheckOpen() const;
  // The next byte of the text (0 to 255), or kEnd at the physical end or a byte 26. A byte in
  // the read buffer is taken here; the at-end flag is set only where the position stands at
  // the fill count or on a byte 26, so that it need not be looked at first.
  int FetchByte() {
    if (position_ < fill_ && static_cast<unsigned char>(buffer_[position_]) != kEndOfFileMark) {
      return static_cast<unsigned char>(buffer_[position_++]);
    }
    return FetchByteSlowly();
  }
  int FetchByteSlowly();
  // Adds to `line` the bytes from the position on, up to the next CR, LF, NUL or byte 26 or the
  // end of the read buffer, and moves the position past them.
  void TakePlainRun(std::string& line);
  // Makes the byte last fetched the next one again.
  void StepBack() { --position_; }

  OsFile file_;
  std::array<char, kBlockSize> buffer_{};
  std::size_t fill_ = 0;
  std::size_t position_ = 0;
  bool at_end_ = false;
  bool listed_ = false;
};

#endif  // KELVO_FILES_LINE_READER_H_
