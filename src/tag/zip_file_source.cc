/*
 * Answers the commands libzip sends to a source, turning them into reads of an open file and, when
 * a Replacement is given, writes into its file. libzip enters through Call, which passes each
 * command to Handle; reading and writing keep separate positions. Read remembers which bytes it
 * gave last, Write compares its input with them and either grows a pending copy or writes the
 * bytes, and CopyPending carries the pending copy out. Until then that copy exists merely as
 * offsets and a length, so it has to be made before the write is committed.
 */
#include "tag/zip_file_source.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace {

// Moves position, in a stream of length bytes, where the seek arguments in data ask: 0, or -1
// with error set when they ask for no place in the stream.
zip_int64_t Seek(std::uint64_t& position, std::uint64_t length, void* data, zip_uint64_t size,
                 zip_error_t* error) {
  // A refused seek leaves position as it was.
  const zip_int64_t offset = zip_source_seek_compute_offset(position, length, data, size, error);
  if (offset < 0) return -1;
  position = static_cast<std::uint64_t>(offset);
  return 0;
}

}  // namespace

ZipFileSource::ZipFileSource(OsFile& file, std::uint64_t length, Replacement* replacement)
    : file_(file), length_(length), replacement_(replacement) {
  zip_error_init(&error_);
}

zip_source_t* ZipFileSource::Create(zip_error_t* error) {
  return zip_source_function_create(&ZipFileSource::Call, this, error);
}

// failure_ is never cleared, so every later call raises the same failure again.
void ZipFileSource::Rethrow() const {
  if (failure_) std::rethrow_exception(failure_);
}

zip_int64_t ZipFileSource::Call(void* state, void* data, zip_uint64_t length,
                                zip_source_cmd_t command) {
  ZipFileSource& source = *static_cast<ZipFileSource*>(state);
  try {
    return source.Handle(data, length, command);
  } catch (...) {
    // Nothing may pass through libzip's frames: the failure waits for Rethrow.
    if (!source.failure_) source.failure_ = std::current_exception();
    const bool writing = command == ZIP_SOURCE_WRITE || command == ZIP_SOURCE_BEGIN_WRITE ||
                         command == ZIP_SOURCE_BEGIN_WRITE_CLONING ||
                         command == ZIP_SOURCE_SEEK_WRITE;
    zip_error_set(&source.error_, writing ? ZIP_ER_WRITE : ZIP_ER_READ, 0);
    return -1;
  }
}

zip_int64_t ZipFileSource::Handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
  switch (command) {
    case ZIP_SOURCE_OPEN:
      position_ = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      // A position at or past the end leaves 0 bytes instead of wrapping around. With length_ 100
      // and position_ 90, a request for 4096 bytes becomes 10.
      const std::uint64_t left = position_ < length_ ? length_ - position_ : 0;
      const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, left));
      return static_cast<zip_int64_t>(Read(static_cast<char*>(data), wanted));
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_STAT: {
      // Null when the buffer given is too small for the structure; the macro has then set error_.
      zip_stat_t* status = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error_);
      if (status == nullptr) return -1;
      zip_stat_init(status);
      status->size = length_;
      status->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&error_, data, length);
    case ZIP_SOURCE_SEEK:
      return Seek(position_, length_, data, length, &error_);
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(position_);
    case ZIP_SOURCE_SUPPORTS: {
      const zip_int64_t reading = zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
          ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
      // Without a Replacement the write commands are not announced, so libzip treats the source as
      // read-only; their handlers use replacement_ without a null check.
      if (replacement_ == nullptr) return reading;
      return reading | zip_source_make_command_bitmap(
                           ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_BEGIN_WRITE_CLONING, ZIP_SOURCE_WRITE,
                           ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                           ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_REMOVE, -1);
    }
    case ZIP_SOURCE_BEGIN_WRITE:
    case ZIP_SOURCE_BEGIN_WRITE_CLONING:
      replacement_->Create();
      write_position_ = 0;
      copy_length_ = 0;
      // Here length counts the leading bytes to keep, and writing goes on behind them: with 500,
      // write_position_ and write_length_ both start at 500.
      if (command == ZIP_SOURCE_BEGIN_WRITE_CLONING) {
        file_.CopyTo(replacement_->File(), 0, 0, length);
        write_position_ = length;
      }
      write_length_ = write_position_;
      return 0;
    case ZIP_SOURCE_WRITE:
      Write(static_cast<const char*>(data), static_cast<std::size_t>(length));
      return static_cast<zip_int64_t>(length);
    case ZIP_SOURCE_SEEK_WRITE:
      CopyPending();
      return Seek(write_position_, write_length_, data, length, &error_);
    case ZIP_SOURCE_TELL_WRITE:
      return static_cast<zip_int64_t>(write_position_);
    case ZIP_SOURCE_COMMIT_WRITE:
      CopyPending();
      committed_ = true;
      return 0;
    case ZIP_SOURCE_ROLLBACK_WRITE:
      // Forgotten along with the file, so that no later CopyPending writes into a discarded one.
      copy_length_ = 0;
      replacement_->Discard();
      return 0;
    default:
      // An archive is never removed: libzip asks for that when no entry is left.
      zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

std::size_t ZipFileSource::Read(char* into, std::size_t wanted) {
  if (cache_.empty()) cache_.resize(std::max(kReadAhead, wanted));
  // A read that the buffer does not hold whole fills it afresh from the read's start, so that
  // the bytes of every read lie in the buffer together, for Write to compare with.
  if (position_ < cache_offset_ || position_ + wanted > cache_offset_ + cached_length_) {
    if (wanted > cache_.size()) cache_.resize(wanted);
    cache_offset_ = position_;
    cached_length_ = 0;
    // read starts at 1 just to enter the loop. Short reads are continued until the buffer is full
    // or ReadAt gives 0.
    for (std::size_t read = 1; cached_length_ < cache_.size() && read > 0; cached_length_ += read) {
      read = file_.ReadAt(std::span(cache_).subspan(cached_length_), position_ + cached_length_);
    }
  }
  const std::size_t from = static_cast<std::size_t>(position_ - cache_offset_);
  // The subtraction cannot wrap: either the whole read lies in the buffer, or the refill has made
  // from 0. got is below wanted when the file ends early.
  const std::size_t got = std::min(wanted, cached_length_ - from);
  std::memcpy(into, cache_.data() + from, got);
  last_read_ = position_;
  last_read_length_ = got;
  position_ += got;
  return got;
}

void ZipFileSource::Write(const char* bytes, std::size_t length) {
  // The range checks come before memcmp, which would otherwise read outside the buffered bytes.
  const bool copied = length > 0 && length == last_read_length_ && last_read_ >= cache_offset_ &&
                      last_read_ + length <= cache_offset_ + cached_length_ &&
                      std::memcmp(bytes, cache_.data() + (last_read_ - cache_offset_), length) == 0;
  // A copy grows while source and target both continue without a gap. From 1000 to 700 with length
  // 8192, the next piece must have been read at 9192 and be written at 8892.
  if (copied && copy_length_ > 0 && copy_from_ + copy_length_ == last_read_ &&
      copy_to_ + copy_length_ == write_position_) {
    copy_length_ += length;
  } else {
    // The older copy goes first, so that where the two overlap the newer bytes win.
    CopyPending();
    if (copied) {
      copy_from_ = last_read_;
      copy_to_ = write_position_;
      copy_length_ = length;
    } else {
      replacement_->File().WriteAt({bytes, length}, write_position_);
    }
  }
  // The same bytes are not taken for a copy twice.
  last_read_length_ = 0;
  write_position_ += length;
  // Overwriting earlier bytes does not shorten the output: 30 bytes written at 100 into 900 leave
  // write_length_ at 900.
  write_length_ = std::max(write_length_, write_position_);
}

void ZipFileSource::CopyPending() {
  if (copy_length_ == 0) return;
  const std::uint64_t length = copy_length_;
  // Cleared before the copy, so a copy that throws is not tried again by the next call.
  copy_length_ = 0;
  file_.CopyTo(replacement_->File(), copy_from_, copy_to_, length);
}
