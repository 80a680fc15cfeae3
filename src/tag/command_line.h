// CommandLine: kelvo-tag's options and operands, read with the conventions of getopt_long:
// options anywhere among the operands, short options joined or apart, "--" ending the options.
//
//   -c CONFIG, --config=CONFIG   the configuration file (default kelvo.cnf)
//   -j JOBS, --jobs=JOBS         items tagged side by side, 1 to kMaxJobs (default: processors)
//   --again                      tag what is tagged already, too
//   -n, --dry-run                say what would be tagged, change nothing
//   --keep-dates                 keep the modification times of what is tagged
//   -h, --help; --version
//
// Parse never ends the process: it gives the options, or what to print and the exit status.
#ifndef KELVO_TAG_COMMAND_LINE_H_
#define KELVO_TAG_COMMAND_LINE_H_

#include <string>
#include <vector>

#include "files/file_names.h"

struct CommandLine {
  static constexpr int kMaxJobs = 256;
  // The exit status of a run that its command line or its configuration file stops.
  static constexpr int kUsageError = 2;

  std::string config{kConfigurationFile};
  int jobs = 0;
  bool again = false;
  bool dry_run = false;
  bool keep_dates = false;
  std::vector<std::string> paths;

  // When set, the run ends at once: this text goes to standard output (help, version) when the
  // exit status is 0, else to standard error.
  bool finished = false;
  int exit_status = 0;
  std::string text;

  static CommandLine Parse(int argc, char** argv);
};

// The usage line, ended by a line feed.
extern const char kUsage[];

#endif  // KELVO_TAG_COMMAND_LINE_H_
