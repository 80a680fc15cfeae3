// LineReader: reads a text file of the current directory line by line.
//
// A line ends at CR, or at CR LF; an LF alone never ends a line and stays in it, and so does a CR
// that follows directly on such an LF. NUL bytes are skipped, and the first byte 26 ends the text
// of the file: nothing at or behind it is read. Every other byte passes unchanged. A line holds
// at most 32,766 bytes. The file is read in blocks of 512 bytes and never held whole. A line is
// given whole by ReadLine, or in parts straight from the read buffer by ReadLinePart, so that its
// bytes are not copied on the way; ReadTextPart gives all the whole lines that the buffer holds
// at once where it can. All follow the same rules.
//
// Open finds the name without regard to letter case and opens only a regular file, never through
// a symbolic link and never the file that standard output writes to, so that the program cannot
// read back its own output. A reader made with an open-file list keeps the file on it while the
// file is open: several readers may hold one file, but not while an appender holds it. Reads
// never wait: a file that has no byte to give yet fails. AtEnd, ReadLine and Close then work on
// the open file; each operation succeeds or throws a Failure. Destroying an open reader closes its
// file quietly and takes it off the open-file list.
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
#include "base/text_part.h"
#include "files/open_file_list.h"
#include "files/os_file.h"

class LineReader {
 public:
  static constexpr std::size_t kMaxLineLength = 32766;

  // Without an open-file list: no other file is looked at, and none is listed.
  LineReader();
  explicit LineReader(OpenFileList& open_files);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  void Open(std::string_view name);
  void Open(OsFile file);
  // True when no further line can be read: at the physical end or in front of a byte 26. False
  // while the parts of a line are being read, until its last part has been given.
  bool AtEnd();
  // The next line without its line end; FailureNumber::kInputPastEndOfFile at the end,
  // kIllegalFunctionCall for a line longer than kMaxLineLength.
  std::string ReadLine();
  // The same into `line`, which is emptied first and keeps its storage, so that a loop over the
  // lines of a file allocates nothing once the longest line has been held.
  void ReadLine(std::string& line);
  // The next part of the line being read, or of the next line: its bytes as they stand in the
  // read buffer, valid until the reader is used again. FailureNumber::kInputPastEndOfFile when
  // called at the end, kIllegalFunctionCall once the line is longer than kMaxLineLength.
  TextPart ReadLinePart();
  // As ReadLinePart, but between lines the whole lines that follow in the read buffer, each
  // ended by CR LF with no other NUL, CR, LF or 26 in it, as one part, where there are any.
  TextPart ReadTextPart();
  // Does nothing when the reader is not open.
  void Close();

 private:
  static constexpr int kEnd = -1;

  // Makes file the open file of the reader, read from its file position on, listed under path
  // (empty: not listed).
  void Begin(OsFile file, std::string path);
  void Unlist() noexcept;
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
  // The part of `size` bytes of the line from `start` in the read buffer, the position moved past
  // it; kIllegalFunctionCall when the line grows beyond the limit with it.
  TextPart Part(const char* start, std::size_t size, bool plain);
  // The last part of the line, empty; the reader is between lines again.
  TextPart EndOfLine();
  // Makes the byte last fetched the next one again.
  void StepBack() { --position_; }

  OsFile file_;
  std::array<char, kBlockSize> buffer_{};
  std::size_t fill_ = 0;
  std::size_t position_ = 0;
  bool at_end_ = false;
  // Between the first and the last part of a line: its length so far, and whether the bytes last
  // given were line feeds, behind which a carriage return belongs to the line.
  bool in_line_ = false;
  bool after_line_feed_ = false;
  std::size_t line_length_ = 0;
  OpenFileList* open_files_ = nullptr;
  // The path of the file's entry on the open-file list; empty while there is none.
  std::string listed_path_;
};

#endif  // KELVO_FILES_LINE_READER_H_
