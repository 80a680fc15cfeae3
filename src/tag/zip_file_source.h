// ZipFileSource: a libzip source over files that are open already, so that libzip never opens,
// creates or renames a file by name.
//
// It reads `file` (an archive to open, or the bytes of an entry to add) through its descriptor.
// Given a Replacement, it is writable as well: libzip's new archive is written into the
// Replacement's file, which is created when libzip begins to write (with the unchanged start of
// the archive copied in the kernel where libzip asks for that) and discarded when libzip rolls the
// write back; committing the write only marks it done, for the caller to check the archive and
// commit the Replacement.
//
// libzip copies an unchanged entry by reading it from the source and writing the same bytes in
// small pieces; a write of exactly the bytes that the last read gave (compared byte for byte)
// becomes part of a copy from the archive made in the kernel, so that a large archive is copied
// nearly as fast as the system copies a file. libzip is C: a failure inside a call from it is
// kept here, libzip is told of a read or write error, and Rethrow raises the kept failure once
// libzip has returned.
#ifndef KELVO_TAG_ZIP_FILE_SOURCE_H_
#define KELVO_TAG_ZIP_FILE_SOURCE_H_

#include <zip.h>

#include <cstdint>
#include <exception>
#include <vector>

#include "files/os_file.h"
#include "tag/replacement.h"

class ZipFileSource {
 public:
  ZipFileSource(OsFile& file, std::uint64_t length, Replacement* replacement = nullptr);
  ZipFileSource(const ZipFileSource&) = delete;
  ZipFileSource& operator=(const ZipFileSource&) = delete;

  // A new libzip source reading through this one; nullptr with error set when libzip has no
  // memory for it. The ZipFileSource must outlive it.
  zip_source_t* Create(zip_error_t* error);
  // Raises the failure that a call from libzip met, if any.
  void Rethrow() const;
  bool Committed() const { return committed_; }

 private:
  // Reads are served from a read-ahead buffer of this many bytes.
  static constexpr std::size_t kReadAhead = 1 << 20;

  static zip_int64_t Call(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command);
  zip_int64_t Handle(void* data, zip_uint64_t length, zip_source_cmd_t command);
  std::size_t Read(char* into, std::size_t wanted);
  void Write(const char* bytes, std::size_t length);
  // Makes the copy that the writes so far stand for.
  void CopyPending();

  OsFile& file_;
  std::uint64_t length_;
  Replacement* replacement_;
  std::uint64_t position_ = 0;
  std::uint64_t write_position_ = 0;
  std::uint64_t write_length_ = 0;
  bool committed_ = false;
  // The read-ahead buffer: bytes of the file from cache_offset_ on.
  std::vector<char> cache_;
  std::uint64_t cache_offset_ = 0;
  std::size_t cached_length_ = 0;
  // What the last read gave: its offset in the file and its length.
  std::uint64_t last_read_ = 0;
  std::size_t last_read_length_ = 0;
  // The copy from the file that writes stand for: from where, to where, how much.
  std::uint64_t copy_from_ = 0;
  std::uint64_t copy_to_ = 0;
  std::uint64_t copy_length_ = 0;
  zip_error_t error_;
  std::exception_ptr failure_;
};

#endif  // KELVO_TAG_ZIP_FILE_SOURCE_H_
