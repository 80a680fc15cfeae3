// CellConsole: the renderer's sequences carried out on a Windows console that does not act on
// them (one older than Windows 10, or Wine's), through the console's own calls. Windows only.
//
// It knows the few sequences that the renderer sends: cursor position (CUP), erase display
// (ED 2), colours (SGR 0, 30-37, 90-97, 40, 5), the scrolling region (DECSTBM) and the line feed
// that scrolls it, the carriage return, cursor save and restore (DECSC, DECRC), the cursor's
// visibility (DECTCEM), autowrap (DECAWM), the bell and CAN; other sequences do nothing. Rows and
// columns count from the top left cell of the window as it was at Start, and text goes into the
// cells as UTF-16 whatever the console's code page. It takes one writer at a time: the caller
// keeps others out.
#ifndef KELVO_CONSOLE_CELL_CONSOLE_H_
#define KELVO_CONSOLE_CELL_CONSOLE_H_

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/colour.h"

class CellConsole {
 public:
  // Takes over output, whose window and cursor info describes, until Stop, which puts the
  // cursor's look back as it was.
  void Start(HANDLE output, const CONSOLE_SCREEN_BUFFER_INFO& info);
  bool Started() const { return started_; }
  void Stop();

  // Carries out bytes, text and sequences, and leaves the console's cursor where they put it.
  void Write(std::string_view bytes);

 private:
  static constexpr unsigned char kEscape = 0x1b;
  static constexpr unsigned char kCancel = 0x18;  // CAN

  enum class State { kText, kEscape, kCsi };

  COORD At(int row, int column) const;
  void Take(unsigned char code);
  // The numbers of the parameters, 0 where one is empty.
  std::vector<int> Numbers() const;
  void Sequence(char final);
  // The console's colours are the PC palette's (blue 1, green 2, red 4).
  void Render(int number);
  void Fill(COORD from, DWORD cells);
  void LineFeed();
  // Writes the text gathered at the cursor, in the current colour.
  void FlushText();

  HANDLE output_ = INVALID_HANDLE_VALUE;
  bool started_ = false;
  COORD origin_{};
  int rows_ = 0;
  int columns_ = 0;
  int row_ = 1;
  int column_ = 1;
  int top_ = 1;
  int bottom_ = 1;
  bool autowrap_ = true;
  WORD attribute_ = kLightGrey;
  std::pair<int, int> saved_{1, 1};
  CONSOLE_CURSOR_INFO cursor_before_{};
  State state_ = State::kText;
  std::string parameters_;
  std::string text_;
};

#endif  // KELVO_CONSOLE_CELL_CONSOLE_H_
