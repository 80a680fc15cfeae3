/*
 * Cuts the text into parts that point straight into one read buffer, so a part's bytes last only
 * until a later call refills it. ReadLinePart applies the line rules: ReadLine joins its parts
 * until one ends the line, and ReadTextPart falls back on it when no whole lines lie ready.
 * Looking ahead means fetching a byte and stepping back, which works across a refill too, as the
 * byte fetched is then the first in the buffer.
 */
#include "files/line_reader.h"

#include <new>
#include <utility>

#include "base/byte_scan.h"
#include "base/bytes.h"
#include "base/failure.h"
#include "files/entry_match.h"

LineReader::LineReader() = default;

LineReader::LineReader(OpenFileList& open_files) : open_files_(&open_files) {}

LineReader::~LineReader() { Unlist(); }

void LineReader::Open(std::string_view name) {
  if (file_.IsOpen()) throw Failure(FailureNumber::kFileAlreadyOpen);
  const std::optional<std::string> entry = FindDirectoryEntry(name);
  if (!entry) throw Failure(FailureNumber::kFileNotFound);
  std::string path;
  if (open_files_ != nullptr) {
    path = open_files_->PathOf(*entry);
    open_files_->Check(path, OpenFileList::Use::kReading);
  }
  OsFile file = OsFile::OpenForReading(*entry);
  // Listed only after the open has succeeded, so that a file that could not be opened leaves no
  // entry to refuse later appenders.
  if (open_files_ != nullptr) open_files_->Add(path, OpenFileList::Use::kReading);
  Begin(std::move(file), std::move(path));
}

void LineReader::Open(OsFile file) {
  if (file_.IsOpen()) throw Failure(FailureNumber::kFileAlreadyOpen);
  Begin(std::move(file), {});
}

// The line length is not reset here, because ReadLinePart sets it to zero whenever it starts a
// line.
void LineReader::Begin(OsFile file, std::string path) {
  file_ = std::move(file);
  listed_path_ = std::move(path);
  fill_ = 0;
  position_ = 0;
  at_end_ = false;
  in_line_ = false;
  after_line_feed_ = false;
}

void LineReader::Unlist() noexcept {
  if (listed_path_.empty()) return;
  open_files_->Remove(listed_path_, OpenFileList::Use::kReading);
  listed_path_.clear();
}

bool LineReader::AtEnd() {
  CheckOpen();
  if (in_line_) return false;
  if (at_end_) return true;
  if (FetchByte() == kEnd) return true;
  StepBack();
  return false;
}

std::string LineReader::ReadLine() {
  std::string line;
  ReadLine(line);
  return line;
}

void LineReader::ReadLine(std::string& line) {
  line.clear();
  for (;;) {
    const TextPart part = ReadLinePart();
    try {
      line.append(part.text);
    } catch (const std::bad_alloc&) {
      throw Failure(FailureNumber::kOutOfStringSpace);
    }
    if (part.ends_line) return;
  }
}

TextPart LineReader::ReadLinePart() {
  CheckOpen();
  if (!in_line_) {
    // Fetching before the line starts tells the end of the text from an empty line. A last line
    // without a line end is still given, closed by an empty part.
    if (FetchByte() == kEnd) throw Failure(FailureNumber::kInputPastEndOfFile);
    StepBack();
    in_line_ = true;
    after_line_feed_ = false;
    line_length_ = 0;
  }
  for (;;) {
    const int byte = FetchByte();
    if (byte == kEnd) return EndOfLine();
    const char* const start = buffer_.data() + position_ - 1;
    if (byte == kLf) {
      // A run of LFs stays in the line, and so does a CR right behind it.
      const char* const fill = buffer_.data() + fill_;
      const char* end = start + 1;
      while (end != fill && *end == kLf) ++end;
      // The first LF has been fetched already and Part moves past the whole run, so the position
      // goes back by one first.
      --position_;
      after_line_feed_ = true;
      return Part(start, static_cast<std::size_t>(end - start), false);
    }
    // Any byte but an LF clears the flag, even a skipped NUL: in LF, NUL, CR the CR ends the line,
    // while in LF, CR it is text.
    const bool after_line_feed = std::exchange(after_line_feed_, false);
    switch (byte) {
      case kCr:
        if (after_line_feed) {
          --position_;
          return Part(start, 1, false);
        }
        // This fetch may refill the buffer, which is possible here because the closing part
        // carries no text. At kEnd the position has not moved, so there is no step back.
        if (const int next = FetchByte(); next != kEnd && next != kLf) StepBack();
        return EndOfLine();
      case kNul:
        break;
      case kTab:
      case kHome:
      case kFormFeed:
        --position_;
        return Part(start, 1, false);
      default: {
        --position_;
        const std::size_t run = FindLinePartEnd(std::string_view(start, fill_ - position_));
        TextPart part = Part(start, run, true);
        // A line end right behind the run, with the byte after its CR in the buffer too, ends the
        // line with this part.
        if (fill_ - position_ >= 2 && buffer_[position_] == kCr) {
          // With "ab", CR, LF at the buffer's start, the position goes from 2 to 4. A CR in the
          // buffer's last byte waits for the next call, since fetching beyond it would overwrite
          // the part.
          position_ += buffer_[position_ + 1] == kLf ? 2u : 1u;
          in_line_ = false;
          part.ends_line = true;
        }
        return part;
      }
    }
  }
}

void LineReader::Close() {
  if (!file_.IsOpen()) return;
  Unlist();
  OsFile file = std::move(file_);
  file.Close();
}

void LineReader::CheckOpen() const {
  if (!file_.IsOpen()) throw Failure(FailureNumber::kBadFileNameOrNumber);
}

TextPart LineReader::ReadTextPart() {
  CheckOpen();
  if (!in_line_ && FetchByte() != kEnd) {
    StepBack();
    const char* const start = buffer_.data() + position_;
    // The fetch above has filled an empty buffer. Whole lines found here are shorter than a block,
    // so they need no check against kMaxLineLength.
    const std::size_t lines = FindWholeLinesEnd(std::string_view(start, fill_ - position_));
    if (lines != 0) {
      position_ += lines;
      return {.text = std::string_view(start, lines),
              .plain = false,
              .ends_line = true,
              .whole_lines = true};
    }
  }
  return ReadLinePart();
}

TextPart LineReader::Part(const char* start, std::size_t size, bool plain) {
  // The length so far never exceeds the limit, so the subtraction cannot wrap. With 32,760 bytes
  // given, a part of 10 moves the position by 7 and fails.
  if (size > kMaxLineLength - line_length_) {
    // As byte by byte: the byte beyond the limit has been taken when the failure is raised.
    position_ += kMaxLineLength - line_length_ + 1;
    throw Failure(FailureNumber::kIllegalFunctionCall);
  }
  position_ += size;
  line_length_ += size;
  return {.text = std::string_view(start, size),
          .plain = plain,
          .ends_line = false,
          .whole_lines = false};
}

TextPart LineReader::EndOfLine() {
  in_line_ = false;
  return {.text = {}, .plain = true, .ends_line = true, .whole_lines = false};
}

int LineReader::FetchByteSlowly() {
  if (at_end_) return kEnd;
  if (position_ == fill_) {
    fill_ = file_.Read(buffer_);
    position_ = 0;
    if (fill_ == 0) {
      at_end_ = true;
      return kEnd;
    }
  }
  const int byte = static_cast<unsigned char>(buffer_[position_++]);
  if (byte == kEndOfFileMark) {
    // The position stays on the mark, so FetchByte keeps coming here and gets kEnd each time.
    StepBack();
    at_end_ = true;
    return kEnd;
  }
  return byte;
}
