// TagRun: the program's main line.
//
// Run is one fixed sequence of steps, from the banner to the done message, that shows the
// description file, reads the tag line from the configuration file and appends it to the
// description file. It tests no result: an operation that fails throws a Failure, which abandons
// the run with nothing closed or printed on its way. The run owns its files and the open-file list
// they are kept on: each is closed in its own step, and whatever a failure left open is closed by
// the orderly end, EndProgram, shared by a successful run and the failure trap. EndProgram gives
// the exit status, which Run passes on to the entry point, the one place where the process ends.
#ifndef KELVO_RUN_TAG_RUN_H_
#define KELVO_RUN_TAG_RUN_H_

#include "files/line_appender.h"
#include "files/line_reader.h"
#include "files/open_file_list.h"

class AlertTone;
class TextConsole;

class TagRun {
 public:
  TagRun(TextConsole& console, AlertTone& tone);
  TagRun(const TagRun&) = delete;
  TagRun& operator=(const TagRun&) = delete;

  // The whole run, to its orderly end; gives EndProgram's exit status.
  [[nodiscard]] int Run();

  // Closes every file still open, restores the display and stops a tone that still sounds;
  // gives exit status 0. Nothing of the run follows it.
  [[nodiscard]] int EndProgram();

  // Closes every file of the run that is still open, in the order the run opens them, each as its
  // own Close does. When a Close fails its file is closed and off the list already and the failure
  // is raised; the files behind it stay open, for the next call to close.
  void CloseAllFiles();

  // Whether a failure raised now belongs to the failure trap: false until the banner is out.
  bool IsArmed() const { return armed_; }

 private:
  TextConsole& console_;
  AlertTone& tone_;
  bool armed_ = false;
  // Owned here rather than inside Run, so that a failure leaves them open for EndProgram; the list
  // outlives them.
  OpenFileList open_files_;
  LineReader description_{open_files_};
  LineAppender description_appender_{open_files_};
  LineReader configuration_{open_files_};
};

#endif  // KELVO_RUN_TAG_RUN_H_
