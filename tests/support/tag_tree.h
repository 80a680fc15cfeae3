// The harness of the kelvo-tag tests: a tree taken as a snapshot and compared entry by entry, ZIP
// archives made with zip or Python's zipfile and read back with unzip, and kelvo-tag run on a tree,
// bounded in time.
#ifndef KELVO_TESTS_SUPPORT_TAG_TREE_H_
#define KELVO_TESTS_SUPPORT_TAG_TREE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/file_bytes.h"

inline const std::string kTag = "Tagged on the Test BBS\r\n";

// A run over a few hundred items under the sanitizers on two loaded cores stays well inside this.
inline constexpr std::chrono::minutes kTagBound{10};

ProgramResult RunIn(const std::filesystem::path& directory, const std::string& program,
                    const std::vector<std::string>& args,
                    const std::function<void()>& before_exec = {});

// Every entry below `root`, links not followed: the kind, the permission bits and the bytes or
// the link's target.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& root);
// Whether the snapshot `after` equals `before`; if not, every entry added, removed or changed.
testing::AssertionResult SameTree(const std::map<std::string, std::string>& after,
                                  const std::map<std::string, std::string>& before);
// The kind and permission bits that start an entry of a snapshot.
std::string ModePart(const std::string& value);

using ZipEntries = std::vector<std::pair<std::string, std::string>>;
// What an archive holds, as unzip reads it: every entry's bytes, in order, and the comment.
ZipEntries Entries(const std::filesystem::path& archive);
// One entry's bytes, as unzip reads them.
std::string EntryBytes(const std::filesystem::path& archive, const std::string& name);
// Makes `archive` with zip from the files given, written into a staging directory of their own.
void MakeZip(const std::filesystem::path& archive, const ZipEntries& files,
             const std::vector<std::string>& options = {});
// Runs a Python program with `archive` as its first argument (zipfile is imported as zipfile).
void MakeZipWithPython(const std::filesystem::path& archive, const std::string& program);
// Replaces every occurrence of `from` in a file by `to`, of the same length.
void Patch(const std::filesystem::path& path, const std::string& from, const std::string& to);
// Gives an archive without a comment the comment `text`.
void AddComment(const std::filesystem::path& path, const std::string& text);
// Flips the first data byte of the archive's first entry.
void Corrupt(const std::filesystem::path& path);

std::vector<std::string> Lines(const std::string& output);
std::vector<std::string> SortedLines(const std::string& output);

// The kelvo-tag that the tests of the program run: the one that the environment variable
// KELVO_TAG_BINARY names when it is set (kelvo-tag.exe started under Wine, say), else the one
// built with the tests.
std::filesystem::path KelvoTagBinary();
// Whether that kelvo-tag is a Windows program under Wine (KELVO_UNDER_WINE is set). Wine shows a
// Windows program a symbolic link of the Linux file system as what it points to, a name that no
// Windows name can be (a control code, bytes that are not UTF-8) as another name, and no POSIX
// modes: the cases of those are left out, each saying why.
bool TagUnderWine();

// kelvo-tag with a configuration file of its own.
struct TagTool {
  std::filesystem::path config;
  std::filesystem::path program = KelvoTagBinary();
  // Runs program -c CONFIG OPTIONS -- PATHS in directory.
  ProgramResult Tag(const std::filesystem::path& directory, const std::vector<std::string>& paths,
                    const std::vector<std::string>& options = {},
                    const std::function<void()>& before_exec = {}) const;
};

// kelvo-tag in the background with a shim preloaded that holds it at `point` (see
// tests/tag/pause_shim.cc), talking to it through FIFOs named after `fifo`; its standard output
// and standard error go to files beside them.
class PausedRun {
 public:
  PausedRun(const std::string& shim, const std::filesystem::path& directory,
            const std::vector<std::string>& args, const std::string& point,
            const std::filesystem::path& fifo,
            const std::vector<std::pair<std::string, std::string>>& environment = {});
  ~PausedRun();
  PausedRun(const PausedRun&) = delete;
  PausedRun& operator=(const PausedRun&) = delete;

  pid_t Pid() const { return child_->Pid(); }
  // Whether the run reached the point within the children's bound.
  bool WaitForPause();
  void Resume();
  // Waits for the end of the run: its standard output and how it ended.
  ProgramResult Finish();
  std::string StandardError() const;

 private:
  std::filesystem::path fifo_;
  std::filesystem::path output_;
  std::filesystem::path errors_;
  ProgramImage image_;
  int paused_ = -1;
  std::optional<ChildProcess> child_;
};

#endif  // KELVO_TESTS_SUPPORT_TAG_TREE_H_
