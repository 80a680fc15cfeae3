// kelvo-tag's entry point: reads the command line and the tag line, walks the PATHs on one thread
// while a pool tags the items, takes the stop signals in this thread, prints the summary and ends
// the process, in this one place, with the run's exit status or by the signal that stopped it.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/failure.h"
#include "files/line_reader.h"
#include "files/os_directory.h"
#include "files/start_up.h"
#include "tag/command_line.h"
#include "tag/failure_words.h"
#include "tag/item_tagger.h"
#include "tag/process.h"
#include "tag/shown_path.h"
#include "tag/tag_pool.h"
#include "tag/tree_walk.h"

namespace {

constexpr int kSomeFailed = 1;

int UsageError(const std::string& message) {
  std::fputs(("kelvo-tag: " + message + "\n").c_str(), stderr);
  return CommandLine::kUsageError;
}

// The first line of the configuration file, read as kelvo reads it; empty with the message
// printed when there is none to use.
std::optional<std::string> ReadTagLine(const std::string& config) {
  const std::string shown = ShownPath(config);
  std::string line;
  try {
    LineReader reader;
    reader.Open(OsFile::OpenForReading(config));
    if (reader.AtEnd()) {
      UsageError("the configuration file " + shown + " has no tag line");
      return std::nullopt;
    }
    reader.ReadLine(line);
  } catch (const Failure& failure) {
    UsageError("cannot read the configuration file " + shown + ": " + FailureWords(failure));
    return std::nullopt;
  }
  if (line.empty()) {
    UsageError("the tag line of the configuration file " + shown + " is empty");
    return std::nullopt;
  }
  if (line.find('\n') != std::string::npos) {
    std::fputs(
        "kelvo-tag: warning: the tag line holds a line feed, which kelvo appends as it is;\n"
        "write the file with printf 'text\\r\\n' > kelvo.cnf\n",
        stderr);
  }
  return line;
}

void PrintSummary(const TagCounts& counts, bool dry_run, int stopped_by) {
  std::string summary =
      "kelvo-tag: " + std::to_string(counts.found) + (counts.found == 1 ? " item: " : " items: ") +
      std::to_string(counts.tagged) + (dry_run ? " would be tagged, " : " tagged, ") +
      std::to_string(counts.already_tagged) + " already tagged, " +
      std::to_string(counts.no_description) + " without description file, " +
      std::to_string(counts.failed) + " failed\n";
  if (stopped_by != 0) {
    summary += "kelvo-tag: stopped by " + SignalName(stopped_by) + "; " +
               std::to_string(counts.dropped) + " items left untouched\n";
  }
  std::fputs(summary.c_str(), stderr);
}

// The walk of every PATH into the pool; gives the signal that stopped it when it polled one
// (when it runs in the waiting thread itself).
int WalkAll(const CommandLine& line, TagPool& pool, bool poll_signals) {
  int stopped_by = 0;
  TreeWalk walk([&](Item item) {
    if (poll_signals && (stopped_by = TakePendingStopSignal()) != 0) pool.Stop();
    return pool.Take(std::move(item));
  });
  for (const std::string& path : line.paths) {
    if (!walk.Walk(path)) break;
  }
  pool.Finish();
  return stopped_by;
}

int Run(int argc, char** argv, std::size_t open_files) {
  std::vector<std::string> arguments = CommandArguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  const CommandLine line = CommandLine::Parse(static_cast<int>(arguments.size()), pointers.data());
  if (line.finished) {
    std::fputs(line.text.c_str(), line.exit_status == 0 ? stdout : stderr);
    return line.exit_status;
  }
  TagSettings settings;
  const std::optional<std::string> tag_line = ReadTagLine(line.config);
  if (!tag_line) return CommandLine::kUsageError;
  settings.tag_line = *tag_line;
  settings.again = line.again;
  settings.dry_run = line.dry_run;
  settings.keep_dates = line.keep_dates;
  for (const std::string& path : line.paths) {
    if (!TreeWalk::Exists(path)) return UsageError("no such file or directory: " + ShownPath(path));
  }
  try {
    settings.scratch = OsDirectory::Open(ScratchPath());
  } catch (const Failure& failure) {
    settings.scratch_failure = FailureWords(failure);
  }

  TagPool pool(settings, line.jobs, StandardErrorIsTerminal(), open_files);
  int stopped_by = 0;
  const SignalWaiter waiter;
  try {
    std::thread walker([&] {
      WalkAll(line, pool, false);
      waiter.Wake();
    });
    stopped_by = WaitForStopSignal();
    if (stopped_by != 0) pool.Stop();
    walker.join();
  } catch (const std::system_error&) {
    // No thread for the walk: it runs here, looking for a stop signal between items.
    stopped_by = WalkAll(line, pool, true);
  }
  const TagCounts counts = pool.Counts();
  PrintSummary(counts, line.dry_run, stopped_by);
  if (stopped_by != 0) EndBySignal(stopped_by);
  return counts.failed > 0 ? kSomeFailed : EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  OpenMissingStandardStreams();
  BlockStopSignals();
  IgnoreBrokenPipe();
  WriteOutputAsBytes();
  const std::size_t open_files = RaiseOpenFileLimit();
  try {
    return Run(argc, argv, open_files);
  } catch (const Failure& failure) {
    std::fputs(("kelvo-tag: " + FailureWords(failure) + "\n").c_str(), stderr);
  } catch (const std::bad_alloc&) {
    std::fputs("kelvo-tag: out of memory\n", stderr);
  }
  return kSomeFailed;
}
