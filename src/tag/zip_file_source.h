// ZipFileSource: a libzip source over files that are open already, so that libzip never opens,
// creates or renames a file by name.
//
// It reads `file` (an archive to open, or the bytes of an entry to add) through its descriptor.
// Given a Replacement, it is writable as well: libzip's new archive is written into the
// Replacement's file, which is created when libzip begins to write (with the unchanged start of
// the archive copied in the kernel where libzip asks for that) and discarded when libzip rolls the
// write back; committing the write only marks it done, for the caller to check the archive and
// commit the Replacement. libzip is C: a failure inside a call from it is kept here, libzip is
// told of a read or write error, and Rethrow raises the kept failure once libzip has returned.
#ifndef KELVO_TAG_ZIP_FILE_SOURCE_H_
#define KELVO_TAG_ZIP_FILE_SOURCE_H_

#include <zip.h>

#include <cstdint>
#include <exception>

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
  static zip_int64_t Call(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command);
  zip_int64_t Handle(void* data, zip_uint64_t length, zip_source_cmd_t command);

  OsFile& file_;
  std::uint64_t length_;
  Replacement* replacement_;
  std::uint64_t position_ = 0;
  std::uint64_t write_position_ = 0;
  std::uint64_t write_length_ = 0;
  bool committed_ = false;
  zip_error_t error_;
  std::exception_ptr failure_;
};

#endif  // KELVO_TAG_ZIP_FILE_SOURCE_H_
