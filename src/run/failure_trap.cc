#include "run/failure_trap.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/colour.h"
#include "console/alert_tone.h"
#include "console/text_console.h"
#include "files/open_file_list.h"
#include "run/tag_run.h"

namespace {

constexpr std::int16_t kAlertFrequency = 200;  // hertz
constexpr float kAlertDuration = 5.0f;         // clock ticks
constexpr std::string_view kFailureMessage = "File_id.Diz or Kelvo.Cnf not found!";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kKeyPrompt = "Press any key to return to system";
constexpr int kUnhandledExitStatus = 255;

}  // namespace

std::string UnhandledReportText(const Failure& failure) {
  std::string_view file = failure.Where().file_name();
  file = file.substr(file.find_last_of('/') + 1);
  return std::string(failure.Text()) + " in module " + std::string(file) + " at line " +
         std::to_string(failure.Where().line());
}

void FailureTrap::HandleFailure(const Failure& failure) {
  if (!run_.IsArmed() || handling_) ReportUnhandled(failure);
  handling_ = true;
  console_.Flush();  // the screen is up to date before the tone starts
  tone_.PlayTone(kAlertFrequency, kAlertDuration);
  console_.SetColour(kRed);
  console_.PrintLine(kFailureMessage);
  run_.EndProgram();
}

void FailureTrap::ReportUnhandled(const Failure& failure) {
  console_.WriteReport(std::string(kLineEnd) + UnhandledReportText(failure) +
                       std::string(kLineEnd));
  CloseAllFiles();
  tone_.Silence();
  if (console_.KeysAndScreenAreTerminals()) {
    console_.WriteReport(std::string(kLineEnd) + std::string(kKeyPrompt));
    console_.WaitForKey();
    console_.WriteReport(kLineEnd);
  }
  console_.RestoreConsole();
  std::exit(kUnhandledExitStatus);
}
