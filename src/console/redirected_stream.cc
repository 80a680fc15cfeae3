#include "console/redirected_stream.h"

namespace {

constexpr char kTab = 9;
constexpr char kLineFeed = 10;
constexpr char kHome = 11;
constexpr char kFormFeed = 12;
constexpr char kCarriageReturn = 13;
constexpr long kTabWidth = 8;

}  // namespace

void RedirectedStream::Print(std::string_view text, bool line_end, int columns) {
  const auto length = static_cast<long>(text.size());
  if (length > 0 && column_ > 1 && length > columns + 1 - column_) LineEnd();
  for (const char byte : text) {
    switch (byte) {
      case kLineFeed:
      case kCarriageReturn:
        LineEnd();
        break;
      case kHome:
      case kFormFeed:
        pending_ += byte;
        column_ = 1;
        break;
      case kTab:
        pending_ += byte;
        column_ = (column_ - 1) / kTabWidth * kTabWidth + kTabWidth + 1;
        break;
      default:
        pending_ += byte;
        ++column_;
        break;
    }
  }
  if (line_end) LineEnd();
}

void RedirectedStream::LineEnd() {
  pending_ += kCarriageReturn;
  pending_ += kLineFeed;
  column_ = 1;
}
