#include "run/tag_run.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "base/colour.h"
#include "console/alert_tone.h"
#include "console/screen.h"
#include "console/text_console.h"
#include "files/file_names.h"

namespace {

constexpr std::string_view kBanner = " Kelvo v1.1 (10/29/95) by Vantor!";
constexpr std::string_view kDone = " Added line to end of file. Done!";

}  // namespace

TagRun::TagRun(TextConsole& console, AlertTone& tone) : console_(console), tone_(tone) {}

int TagRun::Run() {
  console_.ClearScreen();
  console_.SetTextMode();
  console_.SetTextWidth(Screen::kColumns);
  console_.PrintRuleMessage(kBanner);

  armed_ = true;

  description_.Open(kDescriptionFile);
  console_.SetColour(kLightCyan);
  console_.PrintText("[");
  console_.SetColour(kCyan);
  console_.PrintText("File_id.Diz Found");
  console_.SetColour(kLightCyan);
  console_.PrintLine("]");

  console_.SetColour(kMagenta);
  // The lines go to the console in the parts that the reader gives, straight from its buffer.
  while (!description_.AtEnd()) console_.PrintTextPart(description_.ReadTextPart());
  description_.Close();

  // The description file is opened for appending before the configuration file is opened at
  // all, and the tag line reaches the screen before it reaches the file.
  description_appender_.Open(kDescriptionFile);
  configuration_.Open(kConfigurationFile);
  const std::string tag_line = configuration_.ReadLine();
  configuration_.Close();
  console_.PrintLine(tag_line);
  description_appender_.WriteLine(tag_line);
  description_appender_.Close();

  console_.PrintRuleMessage(kDone);
  return EndProgram();
}

int TagRun::EndProgram() {
  CloseAllFiles();
  console_.RestoreConsole();
  tone_.Silence();
  return EXIT_SUCCESS;
}

void TagRun::CloseAllFiles() {
  description_.Close();
  description_appender_.Close();
  configuration_.Close();
}
