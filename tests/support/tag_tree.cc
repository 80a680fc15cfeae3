/*
 * Builds, reads and alters ZIP archives through outside programs, turns directory trees into maps
 * that can be compared, and runs the program under test either straight to its end or held at a
 * chosen point. RunIn starts the former kind of run and bounds it by kTagBound. A PausedRun is
 * used in order: the constructor starts the child, WaitForPause sees it stop, Resume lets it go
 * on, and Finish collects its output and status.
 */
#include "support/tag_tree.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

ProgramResult RunIn(const fs::path& directory, const std::string& program,
                    const std::vector<std::string>& args,
                    const std::function<void()>& before_exec) {
  return RunProgram(program, args, directory, before_exec, kTagBound);
}

std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const fs::file_status status = entry.symlink_status();
    // The mode is written in decimal: 0644 gives 420, so a file holding "hi" becomes "file 420
    // hi".
    const std::string perms = std::to_string(static_cast<int>(status.permissions()));
    std::string& value = entries[fs::relative(entry.path(), root).string()];
    if (fs::is_symlink(status)) {
      value = "link " + fs::read_symlink(entry.path()).string();
    } else if (fs::is_regular_file(status)) {
      value = "file " + perms + " ";
      AppendBytes(entry.path(), value);
    } else {
      value = "other " + perms;
    }
  }
  return entries;
}

testing::AssertionResult SameTree(const std::map<std::string, std::string>& after,
                                  const std::map<std::string, std::string>& before) {
  // Values hold whole files, so a message quotes at most their first 60 bytes.
  const auto start = [](const std::string& value) {
    return testing::PrintToString(value.substr(0, 60)) + (value.size() > 60 ? "..." : "");
  };
  std::ostringstream differences;
  for (const auto& [name, value] : before) {
    const auto found = after.find(name);
    if (found == after.end()) {
      differences << "\n  removed " << testing::PrintToString(name);
    } else if (found->second != value) {
      differences << "\n  changed " << testing::PrintToString(name) << ": " << start(value)
                  << " became " << start(found->second);
    }
  }
  for (const auto& [name, value] : after) {
    if (!before.contains(name)) {
      differences << "\n  added " << testing::PrintToString(name) << ": " << start(value);
    }
  }
  if (differences.str().empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the tree differs:" << differences.str();
}

// For a file the search starts just past "file " and finds the space after the mode: "file 420 hi"
// gives "file 420 ".
std::string ModePart(const std::string& value) { return value.substr(0, value.find(' ', 5) + 1); }

ZipEntries Entries(const fs::path& archive) {
  ZipEntries entries;
  const ProgramResult names = RunIn(".", "/usr/bin/unzip", {"-Z1", archive.string()});
  std::istringstream lines(names.output);
  for (std::string name; std::getline(lines, name);) {
    entries.emplace_back(name, EntryBytes(archive, name));
  }
  // The archive's comment goes in as a last pseudo-entry, so comparing two ZipEntries compares it
  // too.
  entries.emplace_back("(comment)", RunIn(".", "/usr/bin/unzip", {"-zq", archive.string()}).output);
  return entries;
}

std::string EntryBytes(const fs::path& archive, const std::string& name) {
  return RunIn(".", "/usr/bin/unzip", {"-p", archive.string(), name}).output;
}

void MakeZip(const fs::path& archive, const ZipEntries& files,
             const std::vector<std::string>& options) {
  const fs::path staging = archive.parent_path() / ".staging";
  std::vector<std::string> args = options;
  args.push_back("-q");
  // Made absolute because zip runs in the staging directory, where a relative path would name
  // another place.
  args.push_back(fs::absolute(archive).string());
  for (const auto& [name, bytes] : files) {
    WriteBytes(staging / name, bytes);
    args.push_back(name);
  }
  // ASSERT_EQ ends this function only; the calling test goes on unless it checks for the failure
  // itself.
  ASSERT_EQ(RunIn(staging, "/usr/bin/zip", args).exit_status, 0);
  fs::remove_all(staging);
}

void MakeZipWithPython(const fs::path& archive, const std::string& program) {
  const ProgramResult made =
      RunIn(".", "/usr/bin/python3",
            {"-c", "import sys, zipfile\npath = sys.argv[1]\n" + program, archive.string()});
  ASSERT_EQ(made.exit_status, 0) << program;
}

// Equal lengths matter in an archive: it stores offsets, which a shift of the bytes would make
// wrong.
void Patch(const fs::path& path, const std::string& from, const std::string& to) {
  std::string bytes = ReadBytes(path);
  for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at)) {
    bytes.replace(at, from.size(), to);
  }
  WriteBytes(path, bytes);
}

void AddComment(const fs::path& path, const std::string& text) {
  std::string bytes = ReadBytes(path);
  // An archive without a comment ends in the comment's length, two bytes with the low one first.
  // Only the low one is set, so a text of 23 bytes makes them 23 0, and a text may have at most
  // 255 bytes.
  bytes[bytes.size() - 2] = static_cast<char>(text.size());
  WriteBytes(path, bytes + text);
}

void Corrupt(const fs::path& path) {
  std::string bytes = ReadBytes(path);
  const auto u16 = [&](size_t at) {
    // Through unsigned char, since a byte above 127 in a signed char would spread its sign over
    // the result.
    return static_cast<size_t>(static_cast<unsigned char>(bytes[at]) |
                               static_cast<unsigned char>(bytes[at + 1]) << 8);
  };
  // A ZIP local header has 30 fixed bytes, with the lengths of the name and the extra field at 26
  // and 28; both follow it, then the data. A 5-byte name and a 28-byte extra field put the data at
  // 30 + 5 + 28 = 63.
  bytes[30 + u16(26) + u16(28)] ^= 0x5a;
  WriteBytes(path, bytes);
}

// A final line end adds no empty line: "a\nb\n" gives two lines. A carriage return stays in its
// line.
std::vector<std::string> Lines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> SortedLines(const std::string& output) {
  std::vector<std::string> lines = Lines(output);
  std::sort(lines.begin(), lines.end());
  return lines;
}

ProgramResult TagTool::Tag(const fs::path& directory, const std::vector<std::string>& paths,
                           const std::vector<std::string>& options,
                           const std::function<void()>& before_exec) const {
  std::vector<std::string> args = {"-c", config.string()};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("--");
  args.insert(args.end(), paths.begin(), paths.end());
  return RunIn(directory, program, args, before_exec);
}

fs::path KelvoTagBinary() {
  const char* chosen = std::getenv("KELVO_TAG_BINARY");
  // A variable that is set but empty counts as unset.
  return chosen != nullptr && *chosen != '\0' ? fs::path(chosen) : fs::path(KELVO_TAG);
}

bool TagUnderWine() { return std::getenv("KELVO_UNDER_WINE") != nullptr; }

PausedRun::PausedRun(const std::string& shim, const fs::path& directory,
                     const std::vector<std::string>& args, const std::string& point,
                     const fs::path& fifo,
                     const std::vector<std::pair<std::string, std::string>>& environment)
    : fifo_(fifo),
      output_(fifo.string() + ".output"),
      errors_(fifo.string() + ".errors"),
      image_(KELVO_TAG, args, [&] {
        auto all = environment;
        all.emplace_back("LD_PRELOAD", shim);
        // A sanitizer build's runtime then comes second, which it allows when told.
        all.emplace_back("ASAN_OPTIONS", "verify_asan_link_order=0");
        all.emplace_back("KELVO_PAUSE", point);
        all.emplace_back("KELVO_PAUSE_FIFO", fifo.string());
        return all;
      }()) {
  mkfifo((fifo.string() + ".paused").c_str(), 0600);
  mkfifo((fifo.string() + ".resume").c_str(), 0600);
  // Without O_NONBLOCK this open would wait for a writer, and the child that is to write has not
  // started yet.
  paused_ = open((fifo.string() + ".paused").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const std::string out = output_.string();
  const std::string err = errors_.string();
  const std::string dir = directory.string();
  child_.emplace([this, out, err, dir] {
    const int output = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errors = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (output < 0 || errors < 0 || dup2(output, STDOUT_FILENO) < 0 ||
        dup2(errors, STDERR_FILENO) < 0 || chdir(dir.c_str()) != 0) {
      return 126;
    }
    image_.Exec();
  });
}

PausedRun::~PausedRun() {
  if (paused_ >= 0) close(paused_);
}

bool PausedRun::WaitForPause() {
  pollfd wait = {paused_, POLLIN, 0};
  // The byte is left unread, so a further call returns true at once. A hangup alone also makes
  // poll return 1, hence the test for POLLIN.
  return poll(&wait, 1, static_cast<int>(kChildBound.count())) == 1 && (wait.revents & POLLIN);
}

void PausedRun::Resume() {
  // This open blocks until the FIFO has a reader, so call it for a run that has reached its pause.
  const int resume = open((fifo_.string() + ".resume").c_str(), O_WRONLY | O_CLOEXEC);
  if (resume < 0) return;
  (void)!write(resume, "r", 1);
  close(resume);
}

ProgramResult PausedRun::Finish() {
  // The wait comes first, so that the output file is complete when it is read.
  const int status = child_->Wait(kTagBound);
  return {ReadBytes(output_), status};
}

std::string PausedRun::StandardError() const { return ReadBytes(errors_); }
