// TagRun: the program's main line.
//
// Run is one fixed sequence of steps: it prepares the text screen, prints the banner, arms the
// failure trap, shows every line of the description file, reads the tag line (the first line of
// the configuration file), shows it, appends it to the description file and prints the done
// message. The only branch is the end test of the loop that shows the description file. Run
// tests no result: an operation that fails throws a Failure, which abandons the run with
// nothing closed or printed on its way. EndProgram is the orderly end shared by a successful
// run and the failure trap; it gives the exit status, which Run passes on to the entry point,
// the one place where the process ends.
#ifndef KELVO_RUN_TAG_RUN_H_
#define KELVO_RUN_TAG_RUN_H_

#include "files/line_appender.h"
#include "files/line_reader.h"

class AlertTone;
class TextConsole;

class TagRun {
 public:
  // The terminal device under the console keeps the process running on the interrupt keys and
  // turns a closed pipe or a file-size limit into a failed write instead of a dead process.
  TagRun(TextConsole& console, AlertTone& tone);
  TagRun(const TagRun&) = delete;
  TagRun& operator=(const TagRun&) = delete;

  // The whole run, to its orderly end; gives EndProgram's exit status.
  [[nodiscard]] int Run();

  // Closes every file still open, restores the display and stops a tone that still sounds;
  // gives exit status 0. Nothing of the run follows it.
  [[nodiscard]] int EndProgram();

  // Whether a failure raised now belongs to the failure trap: false until the banner is out.
  bool IsArmed() const { return armed_; }

 private:
  TextConsole& console_;
  AlertTone& tone_;
  bool armed_ = false;
  // Owned here rather than inside Run, so that a failure leaves them open for EndProgram.
  LineReader description_;
  LineAppender description_appender_;
  LineReader configuration_;
};

#endif  // KELVO_RUN_TAG_RUN_H_
