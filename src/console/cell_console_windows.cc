/*
 * Carries out a byte stream on the console through a three-state machine: text, after an escape,
 * inside a control sequence. Plain bytes gather in text_ and reach the cells in pieces, written
 * when a control byte or the end of Write interrupts them. The state and the parameters outlast a
 * Write, so a sequence may be split between two calls. row_ and column_ hold the position, counted
 * from 1 within the window; the console's own cursor is set from them once, at the end of Write.
 * Start must come first, since the origin and the size come from it.
 */
#include "console/cell_console.h"

#include <algorithm>

#include "base/utf16.h"

void CellConsole::Start(HANDLE output, const CONSOLE_SCREEN_BUFFER_INFO& info) {
  output_ = output;
  origin_ = {info.srWindow.Left, info.srWindow.Top};
  // The window's edges are inclusive, hence the + 1: Top 100 and Bottom 124 give 25 rows.
  rows_ = info.srWindow.Bottom - info.srWindow.Top + 1;
  columns_ = info.srWindow.Right - info.srWindow.Left + 1;
  row_ = info.dwCursorPosition.Y - origin_.Y + 1;
  column_ = info.dwCursorPosition.X - origin_.X + 1;
  top_ = 1;
  bottom_ = rows_;
  attribute_ = kLightGrey;
  // Stop puts this back, and Sequence starts from it when it shows or hides the cursor, so that
  // the cursor's size is kept.
  GetConsoleCursorInfo(output_, &cursor_before_);
  started_ = true;
}

void CellConsole::Stop() {
  started_ = false;
  SetConsoleCursorInfo(output_, &cursor_before_);
}

void CellConsole::Write(std::string_view bytes) {
  for (const char code : bytes) Take(static_cast<unsigned char>(code));
  FlushText();
  // After a full row column_ is columns_ + 1; the console's cursor is held in the last column
  // while column_ still remembers the pending wrap.
  SetConsoleCursorPosition(output_, At(row_, std::min(column_, columns_)));
}

COORD CellConsole::At(int row, int column) const {
  return {static_cast<SHORT>(origin_.X + column - 1), static_cast<SHORT>(origin_.Y + row - 1)};
}

void CellConsole::Take(unsigned char code) {
  switch (state_) {
    case State::kText:
      if (code == kEscape) {
        // Gathered text belongs to the old position and colour, so it is written before the
        // sequence can change either.
        FlushText();
        state_ = State::kEscape;
      } else if (code == '\n') {
        FlushText();
        LineFeed();
      } else if (code == '\r') {
        FlushText();
        column_ = 1;
      } else if (code == '\a') {
        FlushText();
        DWORD written = 0;
        WriteConsoleW(output_, L"\a", 1, &written, nullptr);
      } else if (code != kCancel) {
        text_ += static_cast<char>(code);
      }
      break;
    case State::kEscape:
      // Set first, so that a byte other than '[' ends the escape here, whether or not it is known.
      state_ = State::kText;
      if (code == '[') {
        state_ = State::kCsi;
        parameters_.clear();
      } else if (code == '7') {
        saved_ = {row_, column_};
      } else if (code == '8') {
        row_ = saved_.first;
        column_ = saved_.second;
      }
      break;
    case State::kCsi:
      // CAN drops a half-received sequence without carrying it out.
      if (code == kCancel) {
        state_ = State::kText;
      } else if (code >= 0x40 && code <= 0x7e) {
        state_ = State::kText;
        Sequence(static_cast<char>(code));
      } else {
        parameters_ += static_cast<char>(code);
      }
      break;
  }
}

// The list starts with one 0, so numbers[0] exists even without parameters. "12;40" gives 12 and
// 40, ";5" gives 0 and 5, and the '?' of "?25" is passed over, leaving 25.
std::vector<int> CellConsole::Numbers() const {
  std::vector<int> numbers(1, 0);
  for (const char c : parameters_) {
    if (c == ';') {
      numbers.push_back(0);
    } else if (c >= '0' && c <= '9') {
      numbers.back() = numbers.back() * 10 + (c - '0');
    }
  }
  return numbers;
}

void CellConsole::Sequence(char final) {
  const bool private_mode = !parameters_.empty() && parameters_[0] == '?';
  const std::vector<int> numbers = Numbers();
  switch (final) {
    case 'H':
      row_ = std::clamp(numbers[0] == 0 ? 1 : numbers[0], 1, rows_);
      column_ = std::clamp(numbers.size() > 1 && numbers[1] > 0 ? numbers[1] : 1, 1, columns_);
      break;
    case 'J':
      Fill(At(1, 1), static_cast<DWORD>(rows_ * columns_));
      break;
    case 'K':
      // With a wrap pending, column_ is columns_ + 1 and the count comes to 0, so nothing is
      // erased.
      Fill(At(row_, column_), static_cast<DWORD>(columns_ - column_ + 1));
      break;
    case 'm':
      // Applied from left to right: in "0;31" the reset comes before the colour. A bare 'm' yields
      // the single number 0 and so resets.
      for (const int number : numbers) Render(number);
      break;
    case 'r':
      top_ = numbers[0] > 0 ? numbers[0] : 1;
      bottom_ = numbers.size() > 1 && numbers[1] > 0 ? std::min(numbers[1], rows_) : rows_;
      // Setting the region also homes the cursor, to the window's first row and not to the
      // region's.
      row_ = 1;
      column_ = 1;
      break;
    case 'h':
    case 'l':
      if (private_mode && numbers[0] == 25) {
        CONSOLE_CURSOR_INFO cursor = cursor_before_;
        cursor.bVisible = final == 'h';
        SetConsoleCursorInfo(output_, &cursor);
      } else if (private_mode && numbers[0] == 7) {
        autowrap_ = final == 'h';
      }
      break;
    default:
      break;
  }
}

void CellConsole::Render(int number) {
  if (number == 0) {
    attribute_ = kLightGrey;
  } else if (number >= 30 && number <= 37) {
    // The low four bits are the foreground. Keeping only 0xF0 clears the intensity too, so 31
    // after 91 gives the dark red again.
    attribute_ = static_cast<WORD>((attribute_ & 0xF0) | kRedAndBlueSwapped[number - 30]);
  } else if (number >= 90 && number <= 97) {
    attribute_ = static_cast<WORD>((attribute_ & 0xF0) | kRedAndBlueSwapped[number - 90] |
                                   FOREGROUND_INTENSITY);
  } else if (number == 40) {
    attribute_ = static_cast<WORD>(attribute_ & 0x0F);
  }
  // Blinking (5) has no console attribute.
}

void CellConsole::Fill(COORD from, DWORD cells) {
  DWORD done = 0;
  FillConsoleOutputCharacterW(output_, L' ', cells, from, &done);
  FillConsoleOutputAttribute(output_, attribute_, cells, from, &done);
}

void CellConsole::LineFeed() {
  // Only the region's last row scrolls. A cursor below the region moves down and stops at the
  // window's last row; the column stays as it is in both cases.
  if (row_ != bottom_) {
    row_ = std::min(row_ + 1, rows_);
    return;
  }
  // The rows below the top of the region move up one, within the region.
  const SMALL_RECT region = {origin_.X, static_cast<SHORT>(origin_.Y + top_ - 1),
                             static_cast<SHORT>(origin_.X + columns_ - 1),
                             static_cast<SHORT>(origin_.Y + bottom_ - 1)};
  SMALL_RECT moved = region;
  moved.Top = static_cast<SHORT>(moved.Top + 1);
  const CHAR_INFO blank = {{L' '}, attribute_};
  // With top_ 1 and bottom_ 24, rows 2 to 24 land on rows 1 to 23, and the vacated row 24 is
  // filled with blanks in the current colour.
  ScrollConsoleScreenBufferW(output_, &moved, &region, At(top_, 1), &blank);
}

void CellConsole::FlushText() {
  if (text_.empty()) return;
  const std::wstring wide = Wide(text_, BadUtf8::kReplaced);
  text_.clear();
  std::size_t start = 0;
  while (start < wide.size()) {
    // The wrap waits until another glyph comes, so text that exactly fills the bottom row does not
    // scroll it away.
    if (column_ > columns_) {
      if (!autowrap_) {
        // The last column takes every further glyph, as on a terminal without autowrap.
        column_ = columns_;
      } else {
        column_ = 1;
        LineFeed();
      }
    }
    const std::size_t room = static_cast<std::size_t>(columns_ - column_ + 1);
    // Each pass stays within one row: 100 units from column 71 of 80 go out as 10, 80 and 10.
    const std::size_t part = std::min(room, wide.size() - start);
    DWORD done = 0;
    WriteConsoleOutputCharacterW(output_, wide.data() + start, static_cast<DWORD>(part),
                                 At(row_, column_), &done);
    FillConsoleOutputAttribute(output_, attribute_, static_cast<DWORD>(part), At(row_, column_),
                               &done);
    column_ += static_cast<int>(part);
    start += part;
  }
}
