// RedirectedStream: the plain byte stream that printed text becomes when the output is not a
// terminal.
//
// Every byte of a text goes out unchanged, except that byte 10 and byte 13 each become the two
// bytes 13 10; a line end is 13 10. No control code acts and nothing wraps. The stream keeps its
// own column for the fit rule (ScreenGeometry): a text longer than the rest of the row, printed
// in any column but the first, takes a line end first. The column is 1 after a line end and
// after a byte 10, 11, 12 or 13, moves to the next tab stop at a byte 9, and grows by one for
// every other byte. The stream appends its bytes to a buffer that its owner passes and writes out.
#ifndef KELVO_CONSOLE_REDIRECTED_STREAM_H_
#define KELVO_CONSOLE_REDIRECTED_STREAM_H_

#include <string>
#include <string_view>

class RedirectedStream {
 public:
  // Appends to `out` the bytes of `text` printed for a screen `columns` wide, with a line end
  // after it when `line_end` is set.
  void Print(std::string_view text, bool line_end, int columns, std::string& out);

  // The parts of a text printed on from where the stream stands, with no fit rule: `text` as
  // Print writes it, a run that holds none of the bytes 9 to 13, and a line end.
  void Append(std::string_view text, std::string& out);
  void AppendPlain(std::string_view run, std::string& out) {
    out.append(run);
    column_ += static_cast<long>(run.size());
  }
  void LineEnd(std::string& out);

  // Whether the stream stands in its first column, where the fit rule moves no text.
  bool AtLineStart() const { return column_ == 1; }

 private:
  long column_ = 1;
};

#endif  // KELVO_CONSOLE_REDIRECTED_STREAM_H_
