#include "files/line_appender.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "base/failure.h"
#include "base/process_signals.h"
#include "files/append_point.h"
#include "files/entry_match.h"

// Declared by WriteLine and Close: whatever write of theirs fails, the file is put back as the
// failure leaves them, and the failure goes on as it came.
struct LineAppender::PutBackWhenDue {
  ~PutBackWhenDue() { appender.PutBackIfDue(); }
  LineAppender& appender;
};

LineAppender::LineAppender(std::chrono::milliseconds lock_wait) : lock_wait_(lock_wait) {}

LineAppender::LineAppender(OpenFileList& open_files, std::chrono::milliseconds lock_wait)
    : open_files_(&open_files), lock_wait_(lock_wait) {}

LineAppender::~LineAppender() {
  if (!file_.IsOpen()) return;
  Unlist();
  file_.CloseQuietly();
  ReleaseSignals();
}

void LineAppender::Open(std::string_view name) {
  if (file_.IsOpen()) throw Failure(FailureNumber::kFileAlreadyOpen);
  // Another appender that held the lock may have replaced the file under its name (a tagger that
  // renames a new copy over it): the lock then guards a file that no one will read again, so the
  // name is opened once more, within the same wait.
  const auto give_up = std::chrono::steady_clock::now() + lock_wait_;
  for (int tries = 1;; ++tries) {
    const std::optional<std::string> entry = FindDirectoryEntry(name);
    const std::string file_name = entry ? *entry : InCapitals(name);
    std::string path;
    if (open_files_ != nullptr) {
      path = open_files_->PathOf(file_name);
      open_files_->Check(path, OpenFileList::Use::kAppending);
    }
    OsFile file = entry ? OsFile::OpenForUpdate(file_name) : OsFile::CreateForUpdate(file_name);
    const auto now = std::chrono::steady_clock::now();
    file.Lock(std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up > now ? give_up - now : std::chrono::steady_clock::duration::zero()));
    if (file.IsNamed(file_name)) {
      Start(std::move(file), std::move(path));
      return;
    }
    if (tries == kOpenTries) throw Failure(FailureNumber::kPermissionDenied);
  }
}

void LineAppender::Open(OsFile file) {
  if (file_.IsOpen()) throw Failure(FailureNumber::kFileAlreadyOpen);
  FindAppendPoint(file);
  file.Seek(append_point_);
  file_ = std::move(file);
  fill_ = 0;
  sync_ = false;
}

void LineAppender::Start(OsFile file, std::string path) {
  FindAppendPoint(file);
  file.Seek(append_point_);
  if (open_files_ != nullptr) open_files_->Add(path, OpenFileList::Use::kAppending);
  file_ = std::move(file);
  listed_path_ = std::move(path);
  fill_ = 0;
  sync_ = true;
}

void LineAppender::WriteLine(std::string_view text) {
  if (!file_.IsOpen()) throw Failure(FailureNumber::kBadFileNameOrNumber);
  const PutBackWhenDue put_back{*this};
  if (line_end_due_) {
    line_end_due_ = false;
    PutByte(kCr);
    PutByte(kLf);
  }
  PutText(text);
  PutByte(kCr);
  PutByte(kLf);
}

void LineAppender::Close() {
  if (!file_.IsOpen()) return;
  // However Close ends, the file is closed by then, and the signals held off since the first
  // byte was written are let through.
  struct SignalRelease {
    LineAppender& appender;
    ~SignalRelease() { appender.ReleaseSignals(); }
  } release{*this};
  const PutBackWhenDue put_back{*this};
  if (fill_ > 0) WriteOut({buffer_.data(), fill_});
  fill_ = 0;
  // The signals are held from the first byte written on: a file that nothing was written to has
  // nothing to put on disk (a run that fails before its tag line closes it unchanged).
  if (sync_ && signals_held_) Sync();
  Unlist();
  OsFile file = std::move(file_);
  file.Close();
}

// Reads the bytes that the append point is found in: the last kSearchLength bytes of the file and
// the one in front of them, at most.
void LineAppender::FindAppendPoint(OsFile& file) {
  std::array<char, kSearchLength + 1> tail;
  const std::uint64_t length = file.Length();
  const std::uint64_t from = AppendWindowStart(length, 0);
  std::size_t got = 0;
  if (length > 0) {
    file.Seek(from);
    const std::size_t wanted = static_cast<std::size_t>(length - from);
    for (std::size_t read = 1; got < wanted && read > 0; got += read) {
      read = file.Read(std::span(tail).subspan(got, wanted - got));
    }
  }
  const AppendPoint point = ::FindAppendPoint({tail.data(), got}, from + got, {});
  const std::size_t at = static_cast<std::size_t>(point.offset - from);
  old_length_ = from + got;
  append_point_ = point.offset;
  old_tail_length_ = got - at;
  std::memcpy(old_tail_.data(), tail.data() + at, old_tail_length_);
  line_end_due_ = point.line_end_due;
}

void LineAppender::PutText(std::string_view text) {
  while (!text.empty()) {
    if (fill_ == buffer_.size()) {
      WriteOut({buffer_.data(), fill_});
      fill_ = 0;
      if (text.size() >= buffer_.size()) {
        WriteOut(text);
        return;
      }
    }
    const std::size_t part = std::min(buffer_.size() - fill_, text.size());
    std::memcpy(buffer_.data() + fill_, text.data(), part);
    fill_ += part;
    text.remove_prefix(part);
  }
}

void LineAppender::PutByte(char byte) {
  if (fill_ == buffer_.size()) {
    WriteOut({buffer_.data(), fill_});
    fill_ = 0;
  }
  buffer_[fill_++] = byte;
}

// A failed write is not tried again: it leaves the put-back due.
void LineAppender::WriteOut(std::string_view bytes) {
  if (!signals_held_) {
    HoldEndingSignals();
    signals_held_ = true;
  }
  put_back_due_ = true;
  file_.Write(bytes);
  put_back_due_ = false;
}

void LineAppender::Sync() {
  put_back_due_ = true;
  file_.Sync();
  put_back_due_ = false;
}

void LineAppender::PutBackIfDue() noexcept {
  if (!put_back_due_) return;
  put_back_due_ = false;
  file_.PutBack(old_length_, append_point_, {old_tail_.data(), old_tail_length_});
  Unlist();
  file_.CloseQuietly();
  ReleaseSignals();
}

void LineAppender::Unlist() noexcept {
  if (listed_path_.empty()) return;
  open_files_->Remove(listed_path_, OpenFileList::Use::kAppending);
  listed_path_.clear();
}

void LineAppender::ReleaseSignals() noexcept {
  if (!signals_held_) return;
  signals_held_ = false;
  ReleaseEndingSignals();
}
