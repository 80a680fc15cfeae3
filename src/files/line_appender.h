// LineAppender: adds lines behind the text of a file of the current directory.
//
// Open finds the name without regard to letter case, or creates the file, empty, under the name in
// capital letters. It opens only a regular file with no other name, never through a symbolic link;
// an appender made with an open-file list refuses a file that is on it in any way already and
// keeps its file there until Close. It then takes the file's exclusive lock, waiting up to the
// appender's lock wait for another appender to close it, and holds it until Close, so that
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
// A failed write (a full disk, a refused write, an I/O error, a failed sync) leaves WriteLine or
// Close with the file put back byte for byte as it was before Open, closed and off the open-file
// list, and the failure raised as it came. Destroying an open appender closes its file quietly
// without writing its buffer.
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
#include "files/open_file_list.h"
#include "files/os_file.h"

class LineAppender {
 public:
  // How long Open waits for the lock that another appender holds, unless told otherwise.
  static constexpr std::chrono::seconds kLockWait{3};

  // Without an open-file list: no other file is looked at, and none is listed.
  explicit LineAppender(std::chrono::milliseconds lock_wait = kLockWait);
  explicit LineAppender(OpenFileList& open_files, std::chrono::milliseconds lock_wait = kLockWait);
  LineAppender(const LineAppender&) = delete;
  LineAppender& operator=(const LineAppender&) = delete;
  ~LineAppender();

  void Open(std::string_view name);
  void Open(OsFile file);
  void WriteLine(std::string_view text);
  // Does nothing when the appender is not open.
  void Close();

  // How often Open opens the name when the file it locked was replaced meanwhile.
  static constexpr int kOpenTries = 4;

 private:
  // Puts the file back when a write left that due, as the operation that wrote ends.
  struct PutBackWhenDue;

  // Makes the locked file, at path, the open file of the appender, on its open-file list.
  void Start(OsFile file, std::string path);
  void FindAppendPoint(OsFile& file);
  void PutText(std::string_view text);
  void PutByte(char byte);
  void WriteOut(std::string_view bytes);
  void Sync();
  void PutBackIfDue() noexcept;
  void Unlist() noexcept;
  void ReleaseSignals() noexcept;

  OpenFileList* open_files_ = nullptr;
  std::chrono::milliseconds lock_wait_;
  OsFile file_;
  std::array<char, kBlockSize> buffer_{};
  std::size_t fill_ = 0;
  bool line_end_due_ = false;
  bool signals_held_ = false;
  // From just before each write until it has succeeded: a write that fails leaves the file to be
  // put back.
  bool put_back_due_ = false;
  // The path of the file's entry on the open-file list (empty while there is none), and whether
  // Close puts the file on disk.
  std::string listed_path_;
  bool sync_ = false;
  // What Open found, so that a failed write can put the file back: its length, the append point
  // and the bytes from the append point to the end.
  std::uint64_t old_length_ = 0;
  std::uint64_t append_point_ = 0;
  std::array<char, kSearchLength> old_tail_{};
  std::size_t old_tail_length_ = 0;
};

#endif  // KELVO_FILES_LINE_APPENDER_H_
