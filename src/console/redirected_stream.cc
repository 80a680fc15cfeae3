#include "console/redirected_stream.h"

#include "base/byte_scan.h"
#include "base/bytes.h"

namespace {

constexpr char kTab = 9;
constexpr char kHome = 11;
constexpr char kFormFeed = 12;
constexpr long kTabWidth = 8;

}  // namespace

void RedirectedStream::Print(std::string_view text, bool line_end, int columns) {
  const auto length = static_cast<long>(text.size());
  if (length > 0 && column_ > 1 && length > columns + 1 - column_) LineEnd();
  while (!text.empty()) {
    // Bytes that are not tab, line feed, home, form feed or carriage return go out as one piece.
    const std::size_t run = FindLayoutControl(text);
    pending_.append(text.substr(0, run));
    column_ += static_cast<long>(run);
    if (run == text.size()) break;
    const char byte = text[run];
    text.remove_prefix(run + 1);
    switch (byte) {
      case kLf:
      case kCr:
        LineEnd();
        break;
      case kHome:
      case kFormFeed:
        pending_ += byte;
        column_ = 1;
        break;
      default:  // kTab
        pending_ += byte;
        column_ = (column_ - 1) / kTabWidth * kTabWidth + kTabWidth + 1;
        break;
    }
  }
  if (line_end) LineEnd();
}

void RedirectedStream::LineEnd() {
  constexpr char kLineEnd[] = {kCr, kLf};
  pending_.append(kLineEnd, sizeof kLineEnd);
  column_ = 1;
}
