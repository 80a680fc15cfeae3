// TextConsole: everything the user sees, the 80-column colour text screen.
//
// The first operation settles, once, where output goes. On a terminal the console takes the
// terminal over and draws a Screen through a TerminalRenderer; otherwise printed text becomes the
// plain RedirectedStream and nothing of the set-up, the colours or the cursor is written. Either
// way the operations check their arguments alike: a colour outside 0 to 31 or a width other than
// 80 or 40 throws FailureNumber::kIllegalFunctionCall and changes nothing. A rule message is the
// program's line and arrow in colours of their own ahead of the text; the text's colour stays
// current after it. Output is buffered and goes out through the TerminalDevice at Flush, at
// RestoreConsole, before a report or key wait, and whenever enough has gathered; a failed write
// is ignored. The screen is drawn at those moments, not after every print: once for many lines,
// each line that scrolled off meanwhile drawn in its turn (see TerminalRenderer).
//
// Lines may also come in parts (PrintTextPart), as a line file's reader gives them: each line is
// shown as PrintLine shows it, once its last part has come, and the parts are gathered only where
// the fit rule needs the whole line. Any other operation that comes before the last part of a line
// drops what came of it, so that a line that could not be read whole is not shown.
//
// The unhandled-failure report is written beside the screen: to a redirected stream as the exact
// bytes, and on a terminal as legible text in light grey, following the rows already drawn
// (each CR LF, CR or LF taking a new line, every other byte drawn as its glyph).
#ifndef KELVO_CONSOLE_TEXT_CONSOLE_H_
#define KELVO_CONSOLE_TEXT_CONSOLE_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/text_part.h"
#include "console/redirected_stream.h"
#include "console/screen.h"
#include "console/terminal_device.h"
#include "console/terminal_renderer.h"

class TextConsole {
 public:
  explicit TextConsole(TerminalDevice& device);
  TextConsole(const TextConsole&) = delete;
  TextConsole& operator=(const TextConsole&) = delete;

  void ClearScreen();
  void SetTextMode();
  void SetTextWidth(int columns);
  void SetColour(int colour);
  void PrintText(std::string_view text);
  void PrintLine(std::string_view text);
  void PrintRuleMessage(std::string_view text);
  // The next part of the lines, see above: whole lines between lines, or a piece of a line, which
  // its last piece ends. Running out of memory for the pieces gathered throws
  // FailureNumber::kOutOfStringSpace.
  void PrintTextPart(const TextPart& part);
  // Once, at the end: shows the cursor where the console's cursor stands and puts the terminal
  // back, leaving everything printed on it. Does nothing when no operation came before.
  void RestoreConsole();
  // Draws the screen and writes whatever is buffered now.
  void Flush();

  // Writes the bytes of the unhandled-failure report after whatever the console has shown.
  void WriteReport(std::string_view bytes);
  // Whether standard input and the output are both terminals.
  bool KeysAndScreenAreTerminals() const;
  // Flushes, then waits for one key on the terminal on standard input, pending keys discarded
  // before and after; returns at once when standard input is not a terminal.
  void WaitForKey();

 private:
  void Start();
  // Whole lines, each ended by CR LF, printed between lines.
  void PrintWholeLines(std::string_view lines);
  // Drops the line whose parts have been coming, if one is open.
  void DropOpenLine();
  void Print(std::string_view text, bool line_end);
  // Draws the screen as it is now into the buffer.
  void Show();
  // Draws the screen when rows have scrolled off since it was last drawn, so that they are drawn
  // before a blanking takes the rest away.
  void ShowScrolledOff();
  // Writes what is buffered, and draws the whole screen again where the terminal asks for it.
  void WritePending();
  // Writes what is buffered once enough has gathered.
  void FlushWhenFull();

  TerminalDevice& device_;
  std::optional<Screen> screen_;
  std::optional<TerminalRenderer> renderer_;
  std::optional<RedirectedStream> stream_;
  // The bytes not yet written.
  std::string pending_;
  // The line whose parts are coming: whether one is open, whether its parts go straight into
  // pending_ (from line_start_ on, the stream having stood as line_start_stream_ before it) or
  // are gathered in line_.
  bool line_open_ = false;
  bool line_direct_ = false;
  std::size_t line_start_ = 0;
  RedirectedStream line_start_stream_;
  std::string line_;
  bool restored_ = false;
};

#endif  // KELVO_CONSOLE_TEXT_CONSOLE_H_
