#include "files/line_reader.h"

#include <new>

#include "base/byte_scan.h"
#include "base/failure.h"
#include "files/open_file_list.h"

namespace {

void AddToLine(std::string& line, int byte) {
  if (line.size() == LineReader::kMaxLineLength) {
    throw Failure(FailureNumber::kIllegalFunctionCall);
  }
  try {
    line.push_back(static_cast<char>(byte));
  } catch (const std::bad_alloc&) {
    throw Failure(FailureNumber::kOutOfStringSpace);
  }
}

}  // namespace

LineReader::LineReader() = default;

LineReader::~LineReader() {
  if (file_.IsOpen() && listed_) UnlistOpenFile(this);
}

void LineReader::Open(std::string_view name) {
  if (file_.IsOpen()) throw Failure(FailureNumber::kFileAlreadyOpen);
  const std::optional<std::string> entry = FindDirectoryEntry(name);
  if (!entry) throw Failure(FailureNumber::kFileNotFound);
  const std::string path = ListedPath(*entry);
  CheckOpenForReading(path);
  OsFile file = OsFile::OpenForReading(*entry);
  ListOpenFile(path, *this);
  file_ = std::move(file);
  fill_ = 0;
  position_ = 0;
  at_end_ = false;
  listed_ = true;
}

void LineReader::Open(OsFile file) {
  if (file_.IsOpen()) throw Failure(FailureNumber::kFileAlreadyOpen);
  file_ = std::move(file);
  fill_ = 0;
  position_ = 0;
  at_end_ = false;
  listed_ = false;
}

bool LineReader::AtEnd() {
  CheckOpen();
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
  CheckOpen();
  int byte = FetchByte();
  if (byte == kEnd) throw Failure(FailureNumber::kInputPastEndOfFile);
  line.clear();
  for (;;) {
    if (byte == kCr) {
      const int next = FetchByte();
      if (next != kEnd && next != kLf) StepBack();
      return;
    }
    if (byte == kLf) {
      // A run of LFs stays in the line, and so does a CR right behind it.
      do {
        AddToLine(line, byte);
        byte = FetchByte();
      } while (byte == kLf);
      if (byte == kEnd) return;
      if (byte != kNul) AddToLine(line, byte);
    } else if (byte != kNul) {
      // The byte is in the buffer still, at the start of the run.
      StepBack();
      TakePlainRun(line);
    }
    byte = FetchByte();
    if (byte == kEnd) return;
  }
}

void LineReader::Close() {
  if (!file_.IsOpen()) return;
  if (listed_) UnlistOpenFile(this);
  OsFile file = std::move(file_);
  file.Close();
}

void LineReader::CheckOpen() const {
  if (!file_.IsOpen()) throw Failure(FailureNumber::kBadFileNameOrNumber);
}

// The bytes that need no rule of their own are taken from the read buffer in one piece.
void LineReader::TakePlainRun(std::string& line) {
  const char* const start = buffer_.data() + position_;
  const std::size_t run = FindLineFileSpecial(std::string_view(start, fill_ - position_));
  if (run > LineReader::kMaxLineLength - line.size()) {
    // As byte by byte: the byte beyond the limit has been taken when the failure is raised.
    position_ += LineReader::kMaxLineLength - line.size() + 1;
    throw Failure(FailureNumber::kIllegalFunctionCall);
  }
  try {
    line.append(start, run);
  } catch (const std::bad_alloc&) {
    throw Failure(FailureNumber::kOutOfStringSpace);
  }
  position_ += run;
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
    StepBack();
    at_end_ = true;
    return kEnd;
  }
  return byte;
}
