#include "console/text_console.h"

#include <string>

#include "base/bytes.h"
#include "base/colour.h"
#include "console/cp437.h"

namespace {

constexpr int kStreamRows = 25;
constexpr int kReportColour = kLightGrey;
constexpr int kStandardInput = 0;
// Printed text for a redirected stream goes out once this much has gathered.
constexpr std::size_t kStreamFlushThreshold = 16384;

}  // namespace

TextConsole::TextConsole(int output_fd) : fd_(output_fd) {}

void TextConsole::ClearScreen() {
  Start();
  screen_->ClearScreen();
  Show();
}

void TextConsole::SetTextMode() { Start(); }

void TextConsole::SetTextWidth(int columns) {
  Start();
  screen_->SetTextWidth(columns);
  Show();
}

void TextConsole::SetColour(int colour) {
  Start();
  screen_->SetColour(colour);
}

void TextConsole::PrintText(std::string_view text) { Print(text, false); }

void TextConsole::PrintLine(std::string_view text) { Print(text, true); }

void TextConsole::PrintRuleMessage(std::string_view text) {
  SetColour(Screen::kRuleColour);
  PrintText(std::string(Screen::kRuleLength, static_cast<char>(Screen::kRuleGlyph)));
  SetColour(Screen::kArrowColour);
  PrintText(std::string(1, static_cast<char>(Screen::kArrowGlyph)));
  SetColour(Screen::kStartColour);
  PrintLine(text);
}

void TextConsole::RestoreConsole() {
  if (!screen_ || restored_) return;
  restored_ = true;
  screen_->Restore();
  if (renderer_) {
    renderer_->Restore(*screen_);
  } else {
    Flush();
  }
}

void TextConsole::Flush() {
  if (renderer_) renderer_->Flush();
  if (stream_) {
    WriteAll(fd_, stream_->Pending());
    stream_->ClearPending();
  }
}

void TextConsole::WriteReport(std::string_view bytes) {
  Flush();
  if (!OutputIsTerminal()) {
    WriteAll(fd_, bytes);
    return;
  }
  if (!renderer_ || restored_) {
    // The terminal is as the system left it: plain text, every byte that is not a printable
    // character or a line end drawn as its glyph.
    std::string legible;
    for (const char byte : bytes) {
      const auto code = static_cast<unsigned char>(byte);
      if (byte == kLf || byte == kCr || (code >= 32 && code < 127)) {
        legible += byte;
      } else {
        AppendGlyphUtf8(code, legible);
      }
    }
    WriteAll(fd_, legible);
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
  renderer_->Update(*screen_);
  renderer_->Flush();
}

bool TextConsole::KeysAndScreenAreTerminals() {
  return IsTerminal(kStandardInput) && OutputIsTerminal();
}

void TextConsole::WaitForKey() {
  Flush();
  if (IsTerminal(kStandardInput)) WaitForKeyPress(kStandardInput);
}

void TextConsole::Start() {
  if (screen_) return;
  IgnoreBrokenPipe();
  // The screen comes first, so that a console whose start fails for want of memory never has
  // a renderer without its screen: a renderer, once made, has taken the terminal over.
  if (OutputIsTerminal()) {
    const TerminalSize size = QueryTerminalSize(fd_);
    screen_.emplace(TerminalRenderer::ScreenRows(size));
    renderer_.emplace(fd_, size);
  } else {
    screen_.emplace(kStreamRows);
    stream_.emplace();
  }
  Show();
}

bool TextConsole::OutputIsTerminal() {
  if (!output_is_terminal_) output_is_terminal_ = IsTerminal(fd_);
  return *output_is_terminal_;
}

void TextConsole::Print(std::string_view text, bool line_end) {
  Start();
  if (stream_) {
    stream_->Print(text, line_end, screen_->Columns());
    if (stream_->Pending().size() >= kStreamFlushThreshold) Flush();
    return;
  }
  if (line_end) {
    screen_->PrintLine(text);
  } else {
    screen_->PrintText(text);
  }
  Show();
}

void TextConsole::Show() {
  if (renderer_) renderer_->Update(*screen_);
}
