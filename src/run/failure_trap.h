// FailureTrap: what a failure does to the program.
//
// Once the banner is out (TagRun::IsArmed), the first failure ends the run the same way,
// whatever it was: a short alert tone, one message in red and the orderly end, exit status 0.
// A failure raised before that, or a second one while the trap is at work, gets the
// unhandled-failure report instead: the failure's text and where it was raised, and exit
// status 255. Neither operation returns; a failure raised inside them is handed back to
// HandleFailure by the entry point.
#ifndef KELVO_RUN_FAILURE_TRAP_H_
#define KELVO_RUN_FAILURE_TRAP_H_

#include <string>

#include "base/failure.h"

class AlertTone;
class TagRun;
class TextConsole;

class FailureTrap {
 public:
  FailureTrap(TagRun& run, TextConsole& console, AlertTone& tone)
      : run_(run), console_(console), tone_(tone) {}
  FailureTrap(const FailureTrap&) = delete;
  FailureTrap& operator=(const FailureTrap&) = delete;

  [[noreturn]] void HandleFailure(const Failure& failure);
  [[noreturn]] void ReportUnhandled(const Failure& failure);

 private:
  TagRun& run_;
  TextConsole& console_;
  AlertTone& tone_;
  bool handling_ = false;
};

// The report's first line: the failure's text, then the source file and line it was raised at,
// e.g. "File not found in module line_reader.cc at line 41".
std::string UnhandledReportText(const Failure& failure);

#endif  // KELVO_RUN_FAILURE_TRAP_H_
