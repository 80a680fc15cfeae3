#include "console/text_console.h"

#include <cstdint>
#include <new>
#include <string>

#include "base/bytes.h"
#include "base/colour.h"
#include "base/failure.h"
#include "console/cp437.h"
#include "console/screen_geometry.h"

namespace {

// A rule message: kRuleLength glyphs kRuleGlyph (a horizontal line) in kRuleColour, one
// kArrowGlyph (a right-pointing double angle) in kArrowColour, then the text in kTextColour.
constexpr int kRuleLength = 20;
constexpr unsigned char kRuleGlyph = 196;
constexpr int kRuleColour = kLightBlue;
constexpr unsigned char kArrowGlyph = 175;
constexpr int kArrowColour = kWhite;
constexpr int kTextColour = kLightGrey;

constexpr int kReportColour = kLightGrey;
// Buffered output goes out once this much has gathered.
constexpr std::size_t kFlushThreshold = 16384;
// The screen is drawn once this many rows have scrolled off since it was last drawn, about what
// fills the output buffer; the screen keeps enough of them for a line of any length beside.
constexpr std::uint64_t kShowAfterScrolls = 192;
static_assert(kShowAfterScrolls + 420 <= Screen::kScrolledOffRows);

}  // namespace

TextConsole::TextConsole(TerminalDevice& device) : device_(device) {}

void TextConsole::ClearScreen() {
  DropOpenLine();
  Start();
  ShowScrolledOff();
  screen_->ClearScreen();
  Show();
}

void TextConsole::SetTextMode() {
  DropOpenLine();
  Start();
}

void TextConsole::SetTextWidth(int columns) {
  DropOpenLine();
  Start();
  ShowScrolledOff();
  screen_->SetTextWidth(columns);
  Show();
}

void TextConsole::SetColour(int colour) {
  DropOpenLine();
  Start();
  screen_->SetColour(colour);
}

void TextConsole::PrintText(std::string_view text) { Print(text, false); }

void TextConsole::PrintLine(std::string_view text) { Print(text, true); }

void TextConsole::PrintRuleMessage(std::string_view text) {
  SetColour(kRuleColour);
  PrintText(std::string(kRuleLength, static_cast<char>(kRuleGlyph)));
  SetColour(kArrowColour);
  PrintText(std::string(1, static_cast<char>(kArrowGlyph)));
  SetColour(kTextColour);
  PrintLine(text);
}

void TextConsole::RestoreConsole() {
  DropOpenLine();
  if (!screen_ || restored_) return;
  restored_ = true;
  ShowScrolledOff();
  screen_->Restore();
  Flush();
  if (renderer_) device_.Release();
}

void TextConsole::Flush() {
  DropOpenLine();
  Show();
  WritePending();
}

void TextConsole::WritePending() {
  device_.Write(pending_);
  pending_.clear();
  // A terminal that was the shell's for a while (the program stopped) is drawn again in full.
  while (renderer_ && device_.TakeRedrawRequest()) {
    renderer_->Redraw();
    renderer_->Update(*screen_, pending_);
    device_.Write(pending_);
    pending_.clear();
  }
}

void TextConsole::WriteReport(std::string_view bytes) {
  Flush();
  if (!device_.OutputIsTerminal()) {
    device_.Write(bytes);
    return;
  }
  if (!renderer_ || restored_) {
    // The terminal is as the system left it: plain text, every byte that is not a printable
    // character or a line end drawn as its glyph.
    std::string legible;
    for (const char byte : bytes) {
      const auto code = static_cast<unsigned char>(byte);
      if (byte == kLf || byte == kCr || IsPrintableAscii(code)) {
        legible += byte;
      } else {
        AppendGlyphUtf8(code, legible);
      }
    }
    device_.Write(legible);
    return;
  }
  const int colour = screen_->Colour();
  screen_->SetColour(kReportColour);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == kCr || bytes[i] == kLf) {
      if (bytes[i] == kCr && i + 1 < bytes.size() && bytes[i + 1] == kLf) ++i;
      screen_->NewLine();
    } else {
      screen_->PlaceGlyph(static_cast<unsigned char>(bytes[i]));
    }
  }
  screen_->SetColour(colour);
  Show();
  Flush();
}

bool TextConsole::KeysAndScreenAreTerminals() const {
  return device_.InputIsTerminal() && device_.OutputIsTerminal();
}

void TextConsole::WaitForKey() {
  Flush();
  device_.WaitForKey([this] { Flush(); });
}

void TextConsole::Start() {
  if (screen_) return;
  // The screen and the renderer come first, so that a console whose start fails for want of
  // memory has not taken the terminal over, nor made a renderer without its screen.
  if (device_.OutputIsTerminal()) {
    const TerminalSize size = device_.WindowSize();
    screen_.emplace(ScreenGeometry::RowsFor(size));
    renderer_.emplace(size, device_.LineFeedReturns());
    device_.TakeOver(TerminalRenderer::PutBackSequence());
  } else {
    screen_.emplace(ScreenGeometry::kStandardRows);
    stream_.emplace();
  }
  Show();
}

void TextConsole::PrintTextPart(const TextPart& part) {
  if (part.whole_lines) {
    PrintWholeLines(part.text);
    return;
  }
  if (!line_open_) {
    Start();
    line_open_ = true;
    line_direct_ = stream_ && stream_->AtLineStart();
    if (line_direct_) {
      line_start_ = pending_.size();
      line_start_stream_ = *stream_;
    }
  }
  if (line_direct_) {
    if (part.plain) {
      stream_->AppendPlain(part.text, pending_);
    } else {
      stream_->Append(part.text, pending_);
    }
    if (!part.ends_line) return;
    stream_->LineEnd(pending_);
    line_open_ = false;
    FlushWhenFull();
    return;
  }
  try {
    line_.append(part.text);
  } catch (const std::bad_alloc&) {
    throw Failure(FailureNumber::kOutOfStringSpace);
  }
  if (!part.ends_line) return;
  line_open_ = false;
  Print(line_, true);
  line_.clear();
}

void TextConsole::PrintWholeLines(std::string_view lines) {
  Start();
  // Written as they stand, each CR LF the stream's line end, the stream in its first column again.
  if (stream_ && stream_->AtLineStart()) {
    pending_.append(lines);
    FlushWhenFull();
    return;
  }
  while (!lines.empty()) {
    const std::size_t end = lines.find(static_cast<char>(kCr));
    Print(lines.substr(0, end), true);
    lines.remove_prefix(end + 2);
  }
}

void TextConsole::DropOpenLine() {
  if (!line_open_) return;
  line_open_ = false;
  if (line_direct_) {
    pending_.resize(line_start_);
    *stream_ = line_start_stream_;
  }
  line_.clear();
}

void TextConsole::Print(std::string_view text, bool line_end) {
  DropOpenLine();
  Start();
  if (stream_) {
    stream_->Print(text, line_end, screen_->Columns(), pending_);
    FlushWhenFull();
    return;
  }
  // A form feed blanks the screen: what scrolled off before it is drawn first.
  if (text.find(kFormFeed) != std::string_view::npos) ShowScrolledOff();
  if (line_end) {
    screen_->PrintLine(text);
  } else {
    screen_->PrintText(text);
  }
  if (screen_->Scrolls() - renderer_->Scrolls() >= kShowAfterScrolls) Show();
}

void TextConsole::ShowScrolledOff() {
  if (renderer_ && screen_->Scrolls() != renderer_->Scrolls()) Show();
}

void TextConsole::Show() {
  if (!renderer_) return;
  if (device_.TakeRedrawRequest()) renderer_->Redraw();
  renderer_->Update(*screen_, pending_);
  FlushWhenFull();
}

void TextConsole::FlushWhenFull() {
  if (pending_.size() >= kFlushThreshold) WritePending();
}
