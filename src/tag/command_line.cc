/*
 * Scans argv with getopt_long and copies what it finds into a CommandLine. Options fill it in as
 * they come, so a repeated -c or -j overrides the earlier one, while --help, --version or the
 * first faulty option returns a finished result at once. getopt_long keeps its state in global
 * variables, so calls of Parse must not overlap.
 */
#include "tag/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <string_view>
#include <thread>

#include "tag/shown_path.h"

const char kUsage[] =
    "usage: kelvo-tag [-c CONFIG] [-j JOBS] [--again] [-n] [--keep-dates] [--] PATH...\n";

namespace {

// Values from 256 up cannot equal the letter of a short option in Parse's switch.
enum LongOnly { kAgain = 256, kKeepDates, kVersion };

const option kOptions[] = {
    {"config", required_argument, nullptr, 'c'},      {"jobs", required_argument, nullptr, 'j'},
    {"again", no_argument, nullptr, kAgain},          {"dry-run", no_argument, nullptr, 'n'},
    {"keep-dates", no_argument, nullptr, kKeepDates}, {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},      {nullptr, 0, nullptr, 0},
};

CommandLine Finished(int exit_status, std::string text) {
  CommandLine line;
  line.finished = true;
  line.exit_status = exit_status;
  line.text = std::move(text);
  return line;
}

CommandLine UsageError(const std::string& message) {
  return Finished(CommandLine::kUsageError, "kelvo-tag: " + message + "\n" + kUsage);
}

// A count of decimal digits only, from 1 to kMaxJobs; 0 when it is not one.
int Jobs(std::string_view text) {
  // Three digits make at most 999, so jobs cannot overflow. "256" runs through 2, 25 and 256 and
  // passes; "257" gives 0, as does "0016" for its length.
  if (text.empty() || text.size() > 3) return 0;
  int jobs = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return 0;
    jobs = jobs * 10 + (digit - '0');
  }
  return jobs <= CommandLine::kMaxJobs ? jobs : 0;
}

// The option that getopt_long has just refused.
std::string Offending(char** argv) {
  // An unknown short option leaves its letter here, and "--config" without its value leaves 'c'.
  // An unknown long option leaves 0, with optind already past its word.
  if (optopt != 0) return ShownPath(std::string("-") + static_cast<char>(optopt));
  return ShownPath(argv[optind - 1]);
}

}  // namespace

CommandLine CommandLine::Parse(int argc, char** argv) {
  CommandLine line;
  opterr = 0;
  optind = 0;
  for (;;) {
    // The leading ':' makes a missing value come back as ':' instead of '?', apart from unknown
    // options.
    const int option = getopt_long(argc, argv, ":c:j:nh", kOptions, nullptr);
    if (option == -1) break;
    switch (option) {
      case 'c':
        line.config = optarg;
        break;
      case 'j':
        line.jobs = Jobs(optarg);
        if (line.jobs == 0) {
          return UsageError("JOBS must be a number from 1 to " + std::to_string(kMaxJobs) + ": " +
                            ShownPath(optarg));
        }
        break;
      case kAgain:
        line.again = true;
        break;
      case 'n':
        line.dry_run = true;
        break;
      case kKeepDates:
        line.keep_dates = true;
        break;
      case 'h':
        return Finished(0, std::string(kUsage) +
                               "Tags ZIP archives and directories that hold file_id.diz as kelvo "
                               "does; see kelvo-tag(1).\n");
      case kVersion:
        return Finished(0, "kelvo-tag (kelvo) " KELVO_VERSION "\n");
      case ':':
        return UsageError("option needs a value: " + Offending(argv));
      default:
        return UsageError("unknown option: " + Offending(argv));
    }
  }
  // getopt_long has moved the operands behind the options by now.
  for (int i = optind; i < argc; ++i) line.paths.emplace_back(argv[i]);
  if (line.paths.empty()) return UsageError("no PATH given");
  // Still 0 only without -j, since "-j 0" was refused above. hardware_concurrency may give 0 when
  // it cannot tell, which the clamp turns into 1.
  if (line.jobs == 0) {
    line.jobs = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxJobs);
  }
  return line;
}
