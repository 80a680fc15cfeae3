#include "run/failure_trap.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "base/bytes.h"
#include "base/colour.h"
#include "console/alert_tone.h"
#include "console/text_console.h"
#include "run/tag_run.h"

namespace {

constexpr std::int16_t kAlertFrequency = 200;  // hertz
constexpr float kAlertDuration = 5.0f;         // clock ticks
constexpr std::string_view kFailureMessage = "File_id.Diz or Kelvo.Cnf not found!";
constexpr std::string_view kKeyPrompt = "Press any key to return to system";
// A failed close leaves its file closed, so each round of closing closes one file at least; the
// bound only keeps the rounds from holding the report up for ever.
constexpr int kCloseRounds = 16;

// Takes one step of the report. The report is the last word on the run: a failure raised by a
// step is dropped, and the report goes on with the next one. Gives whether the step succeeded.
template <typename Step>
bool Quietly(Step step) noexcept {
  try {
    step();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

ReportLine::ReportLine(const Failure& failure) noexcept {
  std::string_view file = failure.Where().file_name();
  file = file.substr(file.find_last_of('/') + 1);
  std::array<char, 12> line;
  const char* const line_end =
      std::to_chars(line.data(), line.data() + line.size(), failure.Where().line()).ptr;
  Append(failure.Text());
  Append(" in module ");
  Append(file);
  Append(" at line ");
  Append({line.data(), static_cast<std::size_t>(line_end - line.data())});
}

void ReportLine::Append(std::string_view part) noexcept {
  const std::size_t length = std::min(part.size(), bytes_.size() - size_);
  std::copy_n(part.data(), length, bytes_.data() + size_);
  size_ += length;
}

int FailureTrap::HandleFailure(const Failure& failure) {
  if (!run_.IsArmed() || handling_) return ReportUnhandled(failure);
  handling_ = true;
  console_.Flush();  // the screen is up to date before the tone starts
  tone_.PlayTone(kAlertFrequency, kAlertDuration);
  console_.SetColour(kRed);
  console_.PrintLine(kFailureMessage);
  return run_.EndProgram();
}

int FailureTrap::ReportUnhandled(const Failure& failure) noexcept {
  const ReportLine line(failure);
  Quietly([&] {
    console_.WriteReport(kLineEnd);
    console_.WriteReport(line.Text());
    console_.WriteReport(kLineEnd);
  });
  for (int round = 0; round < kCloseRounds && !Quietly([&] { run_.CloseAllFiles(); }); ++round) {
  }
  Quietly([&] { tone_.Silence(); });
  Quietly([&] {
    if (!console_.KeysAndScreenAreTerminals()) return;
    console_.WriteReport(kLineEnd);
    console_.WriteReport(kKeyPrompt);
    console_.WaitForKey();
    console_.WriteReport(kLineEnd);
  });
  Quietly([&] { console_.RestoreConsole(); });
  return kUnhandledExitStatus;
}
