// LineAppender: adds lines behind the text of a file of the current directory.
//
// Open finds the name without regard to letter case, or creates the file, empty, under the name in
// capital letters. It opens only a regular file with no other name, never through a symbolic link,
// and refuses a file that is open in any way already. It then takes the file's exclusive lock,
// waiting up to kLockWait for another appender to close it, and holds it until Close, so that
// appenders side by side add their lines one after the other; when the name no longer leads to the
// locked file after the wait (the other replaced it), the name is opened again. The append point is
// the first byte 26 in the last 128 bytes of the file, or the end of the file when there is none
// there; Open reads no more than those bytes and the one in front of them, and writes nothing.
// Bytes behind the append point that the new lines do not cover stay where they are.
//
// WriteLine puts the text, unchanged, and CR LF into a 512-byte write buffer; a full buffer is
// written at the append point onwards, and a text that still has 512 bytes or more to go is then
// written in one piece. When the byte in front of a non-zero append point is neither CR nor LF,
// the first line gets a CR LF ahead of it, so that it never continues the last line of the text.
// Close writes out the buffer, puts the file on disk when anything was written to it and closes
// the file.
//
// Open with an OsFile instead of a name appends to a file that the caller has opened (one of its
// own, such as a copy it is making): the file is neither listed nor locked, and Close leaves
// putting it on disk to the caller, who holds another descriptor of it.
//
// From the first byte written to the file until Close has returned, the signals that would end
// the process are held off, and acted on afterwards: a signal ends the run before the file
// changed or after the whole line is on disk, never with part of a line written.
//
// A failed write (a full disk, a refused write, an I/O error, a failed sync) puts the file back
// byte for byte as it was before Open, closes it, takes it off the open-file list and raises the
// failure. Destroying an open appender closes its file quietly without writing its buffer.
#ifndef KELVO_FILES_LINE_APPENDER_H_
#define KELVO_FILES_LINE_APPENDER_H_

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "files/append_point.h"
#include "files/os_file.h"

class LineAppender {
 public:
  LineAppender();
  LineAppender(const LineAppender&) = delete;
  LineAppender& operator=(const LineAppender&) = delete;
  ~LineAppender();

  void Open(std::string_view name);
  void Open(OsFile file);
  void WriteLine(std::string_view text);
  // Does nothing when the appender is not open.
  void Close();

  // How long Open waits for the lock that another appender holds.
  static constexpr std::chrono::seconds kLockWait{3};
  // How often Open opens the name when the file it locked was replaced meanwhile.
  static constexpr int kOpenTries = 4;

 private:
  // Makes the locked file, listed under path, the open file of the appender.
  void Start(OsFile file, const std::string& path);
  void FindAppendPoint(OsFile& file);
  void PutText(std::string_view text);
  void PutByte(char byte);
  void WriteOut(std::string_view bytes);
  void Sync();
  void PutBackAndClose() noexcept;
  void ReleaseSignals() noexcept;

  OsFile file_;
  std::array<char, kBlockSize> buffer_{};
  std::size_t fill_ = 0;
  bool line_end_due_ = false;
  bool signals_held_ = false;
  // Whether the file is on the open-file list, and whether Close puts it on disk.
  bool listed_ = false;
  bool sync_ = false;
  // What Open found, so that a failed write can put the file back: its length, the append point
  // and the bytes from the append point to the end.
  std::uint64_t old_length_ = 0;
  std::uint64_t append_point_ = 0;
  std::array<char, kSearchLength> old_tail_{};
  std::size_t old_tail_length_ = 0;
};

#endif  // KELVO_FILES_LINE_APPENDER_H_
