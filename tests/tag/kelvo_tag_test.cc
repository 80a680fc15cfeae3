// kelvo-tag over an upload tree of real archives made with zip: the line reported for each kind
// of item, its exit status, the description afterwards, and every other byte of the tree; runs
// side by side, and the command line.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/privileges.h"
#include "support/program_copy.h"
#include "support/scratch_dir.h"
#include "support/tag_tree.h"
#include "support/tmpfs.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// A row with an empty `description` stands for an item the run must leave untouched, so `before`
// and `after` are read only in rows that set it. The last three fields have defaults so that such
// rows can stop after `result`.
struct ItemCase {
  const char* title;
  std::string path;              // the PATH given, relative to the upload tree
  // This differs from `path` where the plain name would mislead: a leading dash gets "./" before
  // it, a line feed is written as \n, and C1 bytes are written in octal.
  std::string shown;             // how the item is named in its line
  std::string result;            // the rest of its line
  std::string description = {};  // the archive entry or file below `path` that is tagged
  std::string before = {};       // its bytes before
  std::string after = {};        // its bytes after one run
};

// Each test gets a scratch directory of its own, with the upload tree in up, things the tool must
// not reach in outside, and the configuration in conf. The configuration lies beside the tree and
// not in it, so a walk of up does not meet it while a snapshot of root_ still covers it.
class KelvoTag : public testing::Test {
 protected:
  // Only up is created empty here. conf comes into being with the file written to it, and outside
  // appears in the tests that put something there.
  void SetUp() override {
    root_ = scratch_.Path();
    up_ = root_ / "up";
    out_ = root_ / "outside";
    tool_.config = root_ / "conf" / "kelvo.cnf";
    WriteBytes(tool_.config, kTag);
    fs::create_directories(up_);
  }
  // In memory: every item tagged is synced, which on a disk waits for the disk.
  ScratchDir scratch_{ScratchDir::Place::kMemory};
  fs::path root_, up_, out_;
  TagTool tool_;
};

// The 300 equal dashes make the text shrink under compression, so zip deflates the entry instead
// of storing it. The test checks that before it relies on it. The bytes above 0x7f are not valid
// UTF-8 and must come through unchanged.
const std::string kLong =
    "\xc9\xcd\xcd\xcd\xbb Demo pack \xc9\xcd\xcd\xcd\xbb\r\n"s + std::string(300, '-') + "\r\n";
// The s suffix is needed: the first byte is NUL, so a conversion from a plain literal would give
// an empty string instead of these seven bytes.
const std::string kBinary = "\x00\x01\x1a\xff\r\n\x1a"s;
constexpr char kUsageLine[] =
    "usage: kelvo-tag [-c CONFIG] [-j JOBS] [--again] [-n] [--keep-dates] [--] PATH...\n";
constexpr char kHelpLine[] =
    "Tags ZIP archives and directories that hold file_id.diz as kelvo does; see kelvo-tag(1).\n";

// There are three passes over one tree, and each builds on the last: every item alone, then the
// whole tree expecting it already tagged, then --again expecting a second tag. Reordering them
// would break the expected texts.
TEST_F(KelvoTag, ReportsAndTagsEachKindOfItem) {
  // `after` also fixes how the tag is joined on. "abc" has no line end, so it becomes "abc\r\n"
  // and then the tag. "x\r\n\x1a" loses its end-of-file mark, so the tag follows "x\r\n" directly.
  // A path ending in .zip is checked as an archive, others as directories.
  const ItemCase cases[] = {
      {"deflated FILE_ID.DIZ among other entries", "deflated.zip", "deflated.zip", "tagged",
       "FILE_ID.DIZ", kLong, kLong + kTag},
      {"lower-case name, text without a line end", "lower.zip", "lower.zip", "tagged",
       "file_id.diz", "abc", "abc\r\n" + kTag},
      {"no description entry", "nodesc.zip", "nodesc.zip", "no description file"},
      {"description only in a subfolder", "subfolder.zip", "subfolder.zip", "no description file"},
      {"entry ../FILE_ID.DIZ", "dotdot.zip", "dotdot.zip", "no description file"},
      {"corrupt archive", "corrupt.zip", "corrupt.zip", "failed: corrupt archive"},
      {"read-only archive", "readonly.zip", "readonly.zip", "failed: archive is read-only"},
      {"not a ZIP archive", "text.zip", "text.zip", "failed: not a ZIP archive"},
      {"encrypted archive", "secret.zip", "secret.zip", "failed: encrypted archive"},
      {"archive that is a symbolic link", "link.zip", "link.zip",
       "failed: archive is a symbolic link"},
      {"description entry that is a symbolic link", "entrylink.zip", "entrylink.zip",
       "failed: description entry is a symbolic link"},
      {"name with spaces and a leading dash, end-of-file mark", "-odd name.zip", "./-odd name.zip",
       "tagged", "FILE_ID.DIZ", "x\r\n\x1a"s, "x\r\n" + kTag},
      {"name with a line feed", "new\nline.zip", "new\\nline.zip", "tagged", "FILE_ID.DIZ", "y\r\n",
       "y\r\n" + kTag},
      {"directory with its own kelvo.cnf", "hostile", "hostile", "tagged", "FILE_ID.DIZ",
       "here\r\n", "here\r\n" + kTag},
      {"directory with both spellings", "both", "both", "tagged", "file_id.diz", "lower\r\n",
       "lower\r\n" + kTag},
      {"description file that is a symbolic link", "linkdesc", "linkdesc",
       "failed: description file is a symbolic link"},
      {"description file with another hard link", "hardlink", "hardlink",
       "failed: description file has other hard links"},
      {"description file that is a FIFO", "fifo", "fifo",
       "failed: description file is not a regular file"},
      {"entry written by zipfile.writestr, its mode without a file type", "writestr.zip",
       "writestr.zip", "tagged", "FILE_ID.DIZ", "py\r\n", "py\r\n" + kTag},
      {"truncated archive", "truncated.zip", "truncated.zip", "failed: corrupt archive"},
      {"name with C1 codes, raw and in UTF-8, beside other UTF-8", "c1\x85\xc2\x9b\xc4\x83.zip",
       "c1\\205\\302\\233\xc4\x83.zip", "tagged", "FILE_ID.DIZ", "c1\r\n", "c1\r\n" + kTag},
      {"description with a line longer than kelvo reads", "longline", "longline",
       "failed: kelvo cannot read the description file: Illegal function call"},
      {"description larger than 16 MiB", "large", "large",
       "failed: description file is larger than 16 MiB"},
  };

  MakeZip(up_ / "deflated.zip",
          {{"FILE_ID.DIZ", kLong}, {"readme.txt", "read me\n"}, {"data.bin", kBinary}});
  AddComment(up_ / "deflated.zip", "The archive's comment\r\n");
  // Confirms that the row tests a compressed entry: zipinfo shows a method starting with "def" for
  // deflated data and "stor" for stored data.
  ASSERT_NE(RunIn(up_, "/usr/bin/unzip", {"-Z", "deflated.zip", "FILE_ID.DIZ"}).output.find("def"),
            std::string::npos);
  MakeZip(up_ / "lower.zip", {{"file_id.diz", "abc"}, {"other.txt", "other"}});
  MakeZip(up_ / "nodesc.zip", {{"readme.txt", "no description here\r\n"}});
  MakeZip(up_ / "subfolder.zip", {{"sub/FILE_ID.DIZ", "deep\r\n"}, {"a.txt", "a"}});
  MakeZip(up_ / "dotdot.zip", {{"aa/FILE_ID.DIZ", "escape\r\n"}, {"b.txt", "b"}});
  // "aa/" and "../" are both three bytes long, so the name can be overwritten in place and the
  // lengths and offsets recorded in the archive still hold. The listing after it proves that the
  // new name is in the archive's index.
  Patch(up_ / "dotdot.zip", "aa/FILE_ID.DIZ", "../FILE_ID.DIZ");
  ASSERT_EQ(RunIn(up_, "/usr/bin/unzip", {"-Z1", "dotdot.zip"}).output, "../FILE_ID.DIZ\nb.txt\n");
  MakeZip(up_ / "corrupt.zip", {{"FILE_ID.DIZ", kLong}, {"c.txt", "c"}});
  Corrupt(up_ / "corrupt.zip");
  MakeZip(up_ / "readonly.zip", {{"FILE_ID.DIZ", "ro\r\n"}});
  fs::permissions(up_ / "readonly.zip", fs::perms(0444));
  // The text begins with the two letters of a ZIP signature but not the rest of it, so looking at
  // those two alone would take it for an archive.
  WriteBytes(up_ / "text.zip", "PK but not an archive\r\n");
  MakeZip(up_ / "secret.zip", {{"FILE_ID.DIZ", "hidden\r\n"}}, {"-P", "secret"});
  MakeZip(out_ / "target.zip", {{"FILE_ID.DIZ", "target\r\n"}});
  // The link is relative to up and leads to outside/target.zip. Writing through it would change a
  // file that the snapshots of root_ include.
  fs::create_symlink("../outside/target.zip", up_ / "link.zip");
  fs::create_directories(up_ / ".staging");
  fs::create_symlink("/etc/passwd", up_ / ".staging" / "FILE_ID.DIZ");
  // -y stores the link itself instead of the file it points to. zip runs inside .staging so that
  // the entry is named plain FILE_ID.DIZ with no folder before it.
  ASSERT_EQ(RunIn(up_ / ".staging", "/usr/bin/zip", {"-qy", "../entrylink.zip", "FILE_ID.DIZ"})
                .exit_status,
            0);
  // The staging directory has no row in the table, so it must be gone before the whole tree is
  // walked.
  fs::remove_all(up_ / ".staging");
  MakeZip(up_ / "-odd name.zip", {{"FILE_ID.DIZ", "x\r\n\x1a"s}, {"d.txt", "d"}});
  MakeZip(up_ / "new\nline.zip", {{"FILE_ID.DIZ", "y\r\n"}});
  WriteBytes(up_ / "hostile" / "FILE_ID.DIZ", "here\r\n");
  // The tag must come from the configuration given with -c, not from this file, which is part of
  // the upload. Its text is compared again at the end.
  WriteBytes(up_ / "hostile" / "kelvo.cnf", "EVIL\r\n");
  // With both spellings present the lower-case file is the one tagged. The upper-case one has
  // other text, so a mix-up shows in either file.
  WriteBytes(up_ / "both" / "FILE_ID.DIZ", "upper\r\n");
  WriteBytes(up_ / "both" / "file_id.diz", "lower\r\n");
  WriteBytes(out_ / "file_id.diz", "outside\r\n");
  fs::create_directories(up_ / "linkdesc");
  fs::create_symlink("../../outside/file_id.diz", up_ / "linkdesc" / "FILE_ID.DIZ");
  WriteBytes(out_ / "hard.diz", "hard\r\n");
  fs::create_directories(up_ / "hardlink");
  // The file has a second name outside the tree. Writing in place would change the text under that
  // name too, and replacing the file would part the two names, so the item is expected to fail.
  fs::create_hard_link(out_ / "hard.diz", up_ / "hardlink" / "file_id.diz");
  fs::create_directories(up_ / "fifo");
  // A plain open for reading blocks on a FIFO that has no writer, so a run that did not look at
  // the file type first would hang here.
  ASSERT_EQ(mkfifo((up_ / "fifo" / "file_id.diz").c_str(), 0644), 0);
  // A link to a directory outside is never followed below a PATH.
  WriteBytes(out_ / "dir" / "file_id.diz", "not followed\r\n");
  // This link has no row, so if it were followed, its extra line would break the comparison of
  // lines in the second pass and the count in the third.
  fs::create_symlink("../outside/dir", up_ / "linkdir");
  // The upper 16 bits of external_attr hold the Unix mode. 0o600 has permission bits but no file
  // type bits, so the entry must be accepted without being marked as a regular file.
  MakeZipWithPython(up_ / "writestr.zip",
                    "with zipfile.ZipFile(path, 'w') as z:\n"
                    "    info = zipfile.ZipInfo('FILE_ID.DIZ')\n"
                    "    info.external_attr = 0o600 << 16\n"
                    "    z.writestr(info, b'py\\r\\n')\n"
                    "    z.writestr('other.txt', b'x' * 1000)\n");
  MakeZip(up_ / "truncated.zip", {{"FILE_ID.DIZ", kLong}, {"e.txt", std::string(5000, 'e')}});
  // A ZIP archive's index is closed by a record at the very end. Cutting the file to 200 bytes
  // loses that record but keeps the start of the first entry, so the file still begins like an
  // archive.
  WriteBytes(up_ / "truncated.zip", ReadBytes(up_ / "truncated.zip").substr(0, 200));
  // The byte 85 is a C1 code by itself, c2 9b is a C1 code in UTF-8, and c4 83 is a printable
  // letter. The line therefore shows \205 and \302\233 in octal and leaves the letter as it is.
  MakeZip(up_ / "c1\x85\xc2\x9b\xc4\x83.zip", {{"FILE_ID.DIZ", "c1\r\n"}});
  WriteBytes(up_ / "longline" / "FILE_ID.DIZ", "ok\r\n" + std::string(32767, 'w') + "\r\n");
  // 16,777,217 bytes, one more than 16 MiB, so the row meets the limit at its edge.
  WriteBytes(up_ / "large" / "FILE_ID.DIZ", std::string(16 * 1024 * 1024 + 1, 'l'));
  // What Wine cannot show a Windows program is left out of the tree there.
  const std::map<std::string, std::string> wine_cannot_show = {
      {"link.zip", "a symbolic link is shown as what it points to"},
      {"linkdesc", "a symbolic link is shown as what it points to"},
      {"linkdir", "a symbolic link is shown as what it points to"},
      {"new\nline.zip", "no Windows name holds a control code"},
      {"both", "no Windows folder holds two names that differ in letter case only"},
      {"fifo", "Windows has no FIFOs among files"},
      {"c1\x85\xc2\x9b\xc4\x83.zip", "a Windows name is Unicode, never bytes that are not UTF-8"},
  };
  // The loops and the final count all use this one test, so the rows they expect agree with what
  // is left in the tree under Wine.
  const auto shown_here = [&](const ItemCase& c) {
    return !TagUnderWine() || !wine_cannot_show.contains(c.path);
  };
  if (TagUnderWine()) {
    for (const auto& [path, why] : wine_cannot_show) {
      std::cout << "left out under Wine: " << testing::PrintToString(path) << ": " << why << "\n";
      // Done before the first snapshot, so that both sides of each comparison lack these items.
      // For a symbolic link, remove_all deletes the link and leaves its target in outside alone.
      fs::remove_all(up_ / path);
    }
  }

  // Each item on its own: the one line, the exit status, the description, every other byte.
  for (const ItemCase& c : cases) {
    SCOPED_TRACE(c.title);
    if (!shown_here(c)) continue;
    const fs::path item = up_ / c.path;
    const bool archive = c.path.ends_with(".zip");
    auto tree_before = Snapshot(root_);
    // The entries of damaged and refused archives are asked for too, but not used: those rows
    // leave the loop at the check for an empty description. The decltype gives an empty value of
    // the same type for directories.
    const auto entries_before = archive ? Entries(item) : decltype(Entries(item)){};
    const ProgramResult result = tool_.Tag(up_, {c.path});
    EXPECT_EQ(result.output, c.shown + ": " + c.result + "\n");
    // An item without a description is not an error: its line is "no description file" and the
    // status stays 0. Only a "failed" line makes it 1.
    EXPECT_EQ(result.exit_status, c.result.starts_with("failed") ? 1 : 0);
    auto tree_after = Snapshot(root_);
    const std::string key = "up/" + c.path;
    if (c.description.empty()) {
      EXPECT_TRUE(SameTree(tree_after, tree_before));
      continue;
    }
    if (archive) {
      auto entries_after = Entries(item);
      auto expected = entries_before;
      // The expectation is the old set of entries with one text replaced, so an entry lost, added
      // or altered elsewhere in the archive makes the comparison fail.
      for (auto& [name, bytes] : expected) {
        if (name == c.description) {
          EXPECT_EQ(bytes, c.before);
          bytes = c.after;
        }
      }
      EXPECT_EQ(entries_after, expected);
      // A rewritten archive has other bytes, so only its mode is compared with the old one.
      EXPECT_EQ(ModePart(tree_after[key]), ModePart(tree_before[key]));
      // Putting the old value back under this key takes the checked change out of the comparison,
      // and SameTree below then finds a difference in anything else.
      tree_after[key] = tree_before[key];
    } else {
      const std::string name = key + "/" + c.description;
      // A snapshot's value for a file is its mode part followed by its bytes, so the expected
      // value is built by joining the two.
      ASSERT_EQ(tree_before[name], ModePart(tree_before[name]) + c.before);
      EXPECT_EQ(tree_after[name], ModePart(tree_before[name]) + c.after);
      tree_after[name] = tree_before[name];
    }
    EXPECT_TRUE(SameTree(tree_after, tree_before));
  }

  // The whole tree again: every tagged item is already tagged and not one byte changes.
  std::vector<std::string> expected_lines;
  for (const ItemCase& c : cases) {
    if (!shown_here(c)) continue;
    // The walk starts at ".", which puts "./" before each name. "-odd name.zip" is already shown
    // as "./-odd name.zip" and must not get it twice.
    const std::string shown = c.shown.starts_with("./") ? c.shown : "./" + c.shown;
    // A row that was not tagged gives the same line as before, since nothing about its item has
    // changed.
    expected_lines.push_back(shown + ": " + (c.description.empty() ? c.result : "already tagged"));
  }
  std::sort(expected_lines.begin(), expected_lines.end());
  const auto tagged_tree = Snapshot(root_);
  const ProgramResult rerun = tool_.Tag(up_, {"."});
  EXPECT_EQ(SortedLines(rerun.output), expected_lines);
  // The failing rows fail again, so the status is 1 although the tagged ones are in order.
  EXPECT_EQ(rerun.exit_status, 1);
  EXPECT_TRUE(SameTree(Snapshot(root_), tagged_tree));

  // --again tags them once more, and only them.
  const ProgramResult again = tool_.Tag(up_, {"."}, {"--again"});
  const std::vector<std::string> again_lines = SortedLines(again.output);
  // Together with the count of 1 for each row below, this rules out lines for things that have no
  // row, such as the linked directory.
  EXPECT_EQ(again_lines.size(), static_cast<std::size_t>(
                                    std::count_if(std::begin(cases), std::end(cases), shown_here)));
  for (const ItemCase& c : cases) {
    SCOPED_TRACE(c.title);
    if (!shown_here(c)) continue;
    const std::string shown = c.shown.starts_with("./") ? c.shown : "./" + c.shown;
    const std::string line = shown + ": " + c.result;
    EXPECT_EQ(std::count(again_lines.begin(), again_lines.end(), line), 1);
    if (c.description.empty()) continue;
    const fs::path item = up_ / c.path;
    // "./" keeps unzip from reading "-odd name.zip" as options.
    const std::string text =
        c.path.ends_with(".zip")
            ? RunIn(up_, "/usr/bin/unzip", {"-p", "./" + c.path, c.description}).output
            : ReadBytes(item / c.description);
    // Two tags by now, one from the first pass and one from --again: "abc" has become "abc\r\n",
    // the tag and the tag. The plain rerun between them added none.
    EXPECT_EQ(text, c.after + kTag);
  }
  EXPECT_EQ(again.exit_status, 1);
  EXPECT_EQ(ReadBytes(up_ / "hostile" / "kelvo.cnf"), "EVIL\r\n");
  if (!TagUnderWine()) {
    EXPECT_EQ(ReadBytes(up_ / "both" / "FILE_ID.DIZ"), "upper\r\n");
  }
  // This is where "../FILE_ID.DIZ" from dotdot.zip would land if it were unpacked relative to up,
  // the directory the runs start in.
  EXPECT_FALSE(fs::exists(root_ / "FILE_ID.DIZ"));
}

// Forty archives give eight jobs five items each, enough for them to finish out of order; every
// tenth has no description and every tenth from the seventh is damaged, so that only 4 in 5 are
// tagged.
TEST_F(KelvoTag, RunsSideBySideWithTheSameResult) {
  constexpr int kArchives = 40;
  for (int i = 0; i < kArchives; ++i) {
    // Starting at 1000 keeps the numbers at four digits, so the byte order of the names is also
    // their numeric order.
    const std::string n = std::to_string(1000 + i);
    const std::string name = i % 3 == 0 ? "file_id.diz" : "FILE_ID.DIZ";
    // The name's case and the missing line end vary with periods of 3 and 4, so they fall together
    // in different ways. Number 1000 has both the lower-case name and no line end, 1003 only the
    // lower-case name.
    std::vector<std::pair<std::string, std::string>> files = {
        {name, "Pack " + n + (i % 4 == 0 ? "" : "\r\n")}, {"prog" + n + ".exe", "MZ" + n}};
    // The description is the first entry, so this leaves an archive with only the program in it.
    if (i % 10 == 3) files.erase(files.begin());
    MakeZip(up_ / ("pack " + n + ".zip"), files);
    if (i % 10 == 7) Corrupt(up_ / ("pack " + n + ".zip"));
  }
  const fs::path copy = root_ / "copy";
  // Copied before either run, so both start from the same bytes, damaged archives included.
  fs::copy(up_, copy, fs::copy_options::recursive);

  // Each run starts inside its own tree with "." as PATH. The names in the lines are then the same
  // and the two outputs can be compared as they are.
  const ProgramResult parallel = tool_.Tag(up_, {"."}, {"-j", "8"});
  const ProgramResult serial = tool_.Tag(copy, {"."}, {"-j", "1"});
  EXPECT_EQ(parallel.exit_status, 1);
  EXPECT_EQ(serial.exit_status, 1);
  // The lines come in walk order, the same whatever the jobs: here the names' byte order.
  EXPECT_EQ(parallel.output, serial.output);
  const std::vector<std::string> lines = Lines(parallel.output);
  EXPECT_EQ(lines, SortedLines(parallel.output));
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kArchives));
  // Of the 40 archives, 4 have no description and 4 are damaged, which leaves 32, or 40 * 4 / 5.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.ends_with(": tagged"); }),
            kArchives * 4 / 5);
  for (int i = 0; i < kArchives; ++i) {
    SCOPED_TRACE(i);
    const std::string name = "pack " + std::to_string(1000 + i) + ".zip";
    // The entries are compared and not the archive files, because a tagged entry is dated by the
    // time of its tagging and the two runs happen one after the other.
    EXPECT_EQ(Entries(up_ / name), Entries(copy / name));
  }
}

TEST_F(KelvoTag, TwoRunsOnOneTreeTagEachItemOnce) {
  if (TagUnderWine()) {
    GTEST_SKIP()
        << "Wine has no rename that replaces an open file in one step (Windows 10 1709 and "
           "later have): the item's name is absent for a moment there, and a second run "
           "can meet that moment";
  }
  // Numbers of three digits make each name a fixed length, so sorting by whole lines puts the
  // items in the same order in both outputs, whatever result follows the name.
  for (int i = 0; i < 60; ++i) {
    const std::string n = std::to_string(100 + i);
    WriteBytes(up_ / ("dir" + n) / "FILE_ID.DIZ", "Directory " + n + "\r\n");
    MakeZip(up_ / ("pack" + n + ".zip"), {{"FILE_ID.DIZ", "Archive " + n + "\r\n"}});
  }
  // Both runs at once, started by one shell.
  const ProgramResult both =
      RunIn(root_, "/bin/sh",
            {"-c",
             "cd up && { \"$0\" -c \"$1\" -j 4 . >../first & \"$0\" -c \"$1\" -j 4 . >../second & "
             "wait; }",
             KelvoTagBinary().string(), tool_.config.string()});
  // This is the status of the shell's wait, which is 0 without operands whatever the two runs
  // returned. Their results are judged by the lines below. The outputs go to root_, outside the
  // tree being walked.
  ASSERT_EQ(both.exit_status, 0);
  const std::vector<std::string> first = SortedLines(ReadBytes(root_ / "first"));
  const std::vector<std::string> second = SortedLines(ReadBytes(root_ / "second"));
  // The size is 60 directories and 60 archives. It is asserted for both lists because the loop
  // uses one index for the two.
  ASSERT_EQ(first.size(), 120u);
  ASSERT_EQ(second.size(), 120u);
  for (size_t i = 0; i < first.size(); ++i) {
    SCOPED_TRACE(first[i] + " / " + second[i]);
    const std::string item = first[i].substr(0, first[i].find(": "));
    EXPECT_EQ(second[i].substr(0, second[i].find(": ")), item);
    // The run that comes second to an item may find it already tagged, or may see it change while
    // reading or tagging it. No other result is accepted.
    for (const std::string& line : {first[i], second[i]}) {
      EXPECT_TRUE(line == item + ": tagged" || line == item + ": already tagged" ||
                  line.ends_with("changed while being tagged") ||
                  line.ends_with("changed while being read"))
          << line;
    }
    // At least one run must have tagged the item. That it was not tagged by both shows in the
    // texts compared below, where a second tag would make them differ.
    EXPECT_TRUE(first[i] == item + ": tagged" || second[i] == item + ": tagged");
    if (item.ends_with(".zip")) continue;
    // "./dir" is five characters, so item "./dir100" gives "100" and the text "Directory 100" with
    // one tag.
    EXPECT_EQ(ReadBytes(up_ / item / "FILE_ID.DIZ"), "Directory " + item.substr(5) + "\r\n" + kTag);
  }
  for (int i = 0; i < 60; ++i) {
    const std::string n = std::to_string(100 + i);
    EXPECT_EQ(RunIn(up_, "/usr/bin/unzip", {"-p", "pack" + n + ".zip", "FILE_ID.DIZ"}).output,
              "Archive " + n + "\r\n" + kTag);
  }
  // Nothing is left behind: every name in the tree is an item or its description file.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(up_)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.starts_with("dir") || name.starts_with("pack") || name == "FILE_ID.DIZ")
        << name;
  }
}

TEST_F(KelvoTag, FollowsALinkNamedAsPathButNoneBelowIt) {
  if (TagUnderWine()) GTEST_SKIP() << "Wine shows a symbolic link as what it points to";
  WriteBytes(out_ / "dir" / "FILE_ID.DIZ", "linked\r\n");
  fs::create_symlink("../outside/dir", up_ / "linkdir");
  WriteBytes(up_ / "own" / "file_id.diz", "own\r\n");

  // up/linkdir lies below the PATH, so the walk passes it by without a line. Named directly in the
  // next run, the same link is followed.
  const ProgramResult below = tool_.Tag(root_, {"up"});
  EXPECT_EQ(below.output, "up/own: tagged\n");
  EXPECT_EQ(ReadBytes(out_ / "dir" / "FILE_ID.DIZ"), "linked\r\n");

  const ProgramResult named = tool_.Tag(root_, {"up/linkdir"});
  EXPECT_EQ(named.output, "up/linkdir: tagged\n");
  EXPECT_EQ(named.exit_status, 0);
  EXPECT_EQ(ReadBytes(out_ / "dir" / "FILE_ID.DIZ"), "linked\r\n" + kTag);
  // The new description was put into the directory the link leads to, and the link itself was not
  // replaced.
  EXPECT_TRUE(fs::is_symlink(up_ / "linkdir"));
}

// A directory on a full disk: the tagged copy cannot be written beside the description, the
// reason is the system's own words, and nothing changes.
TEST_F(KelvoTag, ReportsTheSystemsReasonWhenTheCopyCannotBeWritten) {
  const Tmpfs disk(up_ / "disk", "size=64k");
  if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
  // Written before the filler, while there is still room for it.
  WriteBytes(disk.Path() / "item" / "FILE_ID.DIZ", "on disk\r\n");
  {
    // The flush after each block hands it to the file system at once, so the loop ends soon after
    // the 64 KiB are used up. The inner scope closes the file before the tool runs.
    std::ofstream filler(disk.Path() / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
  }
  const ProgramResult result = tool_.Tag(root_, {"up/disk/item"});
  // Windows has words of its own for a full disk.
  const std::string reason = TagUnderWine() ? "Disk full" : "No space left on device";
  EXPECT_EQ(result.output,
            "up/disk/item: failed: cannot write beside the description file: " + reason + "\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(ReadBytes(disk.Path() / "item" / "FILE_ID.DIZ"), "on disk\r\n");
}

TEST_F(KelvoTag, RefusesUsageErrors) {
  MakeZip(up_ / "a.zip", {{"FILE_ID.DIZ", "a\r\n"}});
  // The tag line is the first line of the file. empty.cnf has none at all, while blank.cnf has one
  // that is empty, and its second line must not be taken in its place.
  WriteBytes(root_ / "empty.cnf", "");
  WriteBytes(root_ / "blank.cnf", "\r\nsecond line\r\n");
  // One snapshot serves all the rows, since not one of them may change anything.
  const auto before = Snapshot(root_);
  struct UsageCase {
    const char* title;
    std::vector<std::string> args;
  };
  // The row with up/missing also names a good archive first, which must stay untagged: the PATHs
  // are checked before work starts. 2147483648 is 2^31, one more than a 32-bit int holds. up, the
  // current directory's child, is given without -c while the only usable configuration is in conf.
  const UsageCase cases[] = {
      {"no PATH", {"-c", tool_.config.string()}},
      {"a PATH that does not exist", {"-c", tool_.config.string(), "up/a.zip", "up/missing"}},
      {"no CONFIG", {"-c", (root_ / "none.cnf").string(), "up"}},
      {"CONFIG without a tag line", {"-c", (root_ / "empty.cnf").string(), "up"}},
      {"JOBS not a number", {"-c", tool_.config.string(), "-j", "x", "up"}},
      {"an unknown option", {"-c", tool_.config.string(), "--bogus", "up"}},
      {"default CONFIG missing in the current directory", {"up"}},
      {"CONFIG whose tag line is empty", {"-c", (root_ / "blank.cnf").string(), "up"}},
      {"JOBS beyond the bound", {"-c", tool_.config.string(), "-j", "2147483648", "up"}},
      {"JOBS of 0", {"-c", tool_.config.string(), "-j0", "up"}},
      {"an option without its value", {"up", "-c"}},
      {"an unknown option after the operands", {"up", "-c", tool_.config.string(), "-x"}},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(c.title);
    const ProgramResult result = RunIn(root_, KelvoTagBinary().string(), c.args);
    // 2 sets a refused command line apart from 1, which means that the run took place and an item
    // failed.
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(SameTree(Snapshot(root_), before));
  }
}

// Options anywhere among the operands, a dry run, kept dates, a description file as PATH, the
// scratch space of TMPDIR, help and version: each row's line, exit status and tree.
TEST_F(KelvoTag, ReadsItsCommandLine) {
  // `changes_tree` chooses the check: false requires the whole tree to be as before, true requires
  // the tag in each item whose expected line says tagged.
  struct Row {
    const char* title;
    std::vector<std::string> args;  // run in root_
    std::string output;
    int exit_status;
    bool changes_tree;
    std::string tmpdir = {};  // TMPDIR for the run, when set
  };
  const std::string config = tool_.config.string();
  // Items come in the order of the PATHs, so up/d stands before up/a.zip when given first, while a
  // walk of up gives a.zip first. With a TMPDIR that does not exist only the archive fails, as a
  // description file in a directory needs no scratch space.
  const Row rows[] = {
      {"options after the operands",
       {"up/d", "up/a.zip", "-c", config, "-j", "2"},
       "up/d: tagged\nup/a.zip: tagged\n",
       0,
       true},
      {"--again after the operands, joined short options",
       {"up/d", "--again", "-j1", "-c" + config},
       "up/d: tagged\n",
       0,
       true},
      {"-n changes nothing",
       {"-n", "-c", config, "up"},
       "up/a.zip: would be tagged\nup/d: would be tagged\n",
       0,
       false},
      {"--dry-run, -- ending the options",
       {"--dry-run", "-c", config, "--", "up"},
       "up/a.zip: would be tagged\nup/d: would be tagged\n",
       0,
       false},
      {"a description file as PATH",
       {"-c", config, "up/d/FILE_ID.DIZ"},
       "up/d/FILE_ID.DIZ: tagged\n",
       0,
       true},
      {"a relative TMPDIR", {"-c", config, "up/a.zip"}, "up/a.zip: tagged\n", 0, true, "scratch"},
      {"a TMPDIR that does not exist",
       {"-c", config, "up"},
       "up/a.zip: failed: no scratch space: No such file or directory\nup/d: tagged\n",
       1,
       true,
       "missing"},
      {"--help", {"--help"}, std::string(kUsageLine) + kHelpLine, 0, false},
      {"--version", {"--version", "up"}, "kelvo-tag (kelvo) 1.1\n", 0, false},
  };
  // It lies outside up because up is deleted and rebuilt for each row. The relative TMPDIR of one
  // row leads here since the tool starts in root_.
  fs::create_directories(root_ / "scratch");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    if (TagUnderWine() && !row.tmpdir.empty()) {
      std::cout << "left out under Wine: " << row.title
                << ": the scratch space on Windows is the user's TEMP, not TMPDIR\n";
      continue;
    }
    // Earlier rows have tagged these items, so without a new tree the later ones would report them
    // as already tagged.
    fs::remove_all(up_);
    WriteBytes(up_ / "d" / "FILE_ID.DIZ", "dir\r\n");
    MakeZip(up_ / "a.zip", {{"FILE_ID.DIZ", "zip\r\n"}});
    const auto before = Snapshot(root_);
    const std::string tmpdir = row.tmpdir;
    const ProgramResult result = RunIn(root_, KelvoTagBinary().string(), row.args, [&] {
      if (!tmpdir.empty()) setenv("TMPDIR", tmpdir.c_str(), 1);
    });
    EXPECT_EQ(result.output, row.output);
    EXPECT_EQ(result.exit_status, row.exit_status);
    if (!row.changes_tree) {
      EXPECT_TRUE(SameTree(Snapshot(root_), before));
      continue;
    }
    for (const std::string& line : Lines(row.output)) {
      // Skips the item that fails in the row with the missing TMPDIR.
      if (!line.ends_with(": tagged")) continue;
      const std::string item = line.substr(0, line.find(':'));
      const bool archive = item.ends_with(".zip");
      // An item has one of three forms: an archive, the description file itself, or the directory
      // holding it. The name's ending tells which, and so where the text is to be read.
      const std::string text = archive                  ? EntryBytes(root_ / item, "FILE_ID.DIZ")
                               : item.ends_with(".DIZ") ? ReadBytes(root_ / item)
                                                        : ReadBytes(root_ / item / "FILE_ID.DIZ");
      EXPECT_EQ(text, std::string(archive ? "zip\r\n" : "dir\r\n") + kTag) << item;
    }
    EXPECT_TRUE(fs::is_empty(root_ / "scratch"));
  }
}

// --keep-dates: the description file's and the archive's modification times and the entry's
// date stay; without it the entry's date is the time of the tagging.
TEST_F(KelvoTag, KeepsTheDatesWhenAsked) {
  WriteBytes(up_ / "d" / "FILE_ID.DIZ", "dir\r\n");
  // An entry of 2001, its date in the header and in an extended timestamp field.
  MakeZipWithPython(up_ / "a.zip",
                    "import struct\n"
                    "info = zipfile.ZipInfo('FILE_ID.DIZ', (2001, 1, 1, 0, 0, 0))\n"
                    "info.extra = b'UT\\x05\\x00\\x01' + struct.pack('<I', 978307200)\n"
                    "with zipfile.ZipFile(path, 'w') as z:\n"
                    "    z.writestr(info, b'zip\\r\\n')\n");
  // The copy is for the run without --keep-dates. It lies outside up so that the first run does
  // not tag it.
  const fs::path fresh = root_ / "fresh.zip";
  fs::copy_file(up_ / "a.zip", fresh);
  // In whole seconds, as every file system keeps them.
  const auto old_time = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() -
                                                                 std::chrono::hours(24 * 400));
  // The times are set back 400 days after the copy is made, as writing the files gave them the
  // current time. A tagging that does not keep dates is then sure to show.
  for (const fs::path& path : {up_ / "d" / "FILE_ID.DIZ", up_ / "a.zip", fresh}) {
    fs::last_write_time(path, old_time);
  }
  const auto entry_date = [](const fs::path& archive) {
    // The date and time in zipinfo's line for the entry, as yyyymmdd.hhmmss.
    const std::string line =
        RunIn(".", "/usr/bin/unzip", {"-Z", "-T", archive.string(), "FILE_ID.DIZ"}).output;
    const std::size_t end = line.rfind(" FILE_ID.DIZ");
    // The date has 8 digits, a point and 6 digits, 15 characters that end just before the space
    // and the name. If the line has another form it is returned whole, so that a failed comparison
    // prints what unzip said.
    return end == std::string::npos || end < 15 ? line : line.substr(end - 15, 15);
  };
  const std::string date_before = entry_date(up_ / "a.zip");
  const ProgramResult kept = tool_.Tag(root_, {"up"}, {"--keep-dates"});
  EXPECT_EQ(kept.output, "up/a.zip: tagged\nup/d: tagged\n");
  EXPECT_EQ(fs::last_write_time(up_ / "d" / "FILE_ID.DIZ"), old_time);
  EXPECT_EQ(fs::last_write_time(up_ / "a.zip"), old_time);
  EXPECT_EQ(entry_date(up_ / "a.zip"), date_before);
  EXPECT_EQ(EntryBytes(up_ / "a.zip", "FILE_ID.DIZ"), "zip\r\n" + kTag);

  const ProgramResult fresh_run = tool_.Tag(root_, {"fresh.zip"});
  EXPECT_EQ(fresh_run.output, "fresh.zip: tagged\n");
  EXPECT_NE(fs::last_write_time(fresh), old_time);
  EXPECT_NE(entry_date(fresh), date_before);
}

// A tree given twice, once by another path, and an archive given beside its tree: every item is
// tagged once, and its line comes where the walk first met it.
TEST_F(KelvoTag, TagsATreeGivenTwiceOnce) {
  // d10 to d49 have two digits each, so the walk meets them in numeric order, and z.zip after
  // them.
  for (int i = 0; i < 40; ++i) {
    WriteBytes(up_ / ("d" + std::to_string(10 + i)) / "FILE_ID.DIZ", "d\r\n");
  }
  MakeZip(up_ / "z.zip", {{"FILE_ID.DIZ", "z\r\n"}});
  const ProgramResult result = tool_.Tag(root_, {"up", "./up", "up/z.zip", "up/d10"}, {"-j", "4"});
  EXPECT_EQ(result.exit_status, 0);
  const std::vector<std::string> lines = Lines(result.output);
  // 40 directories and one archive, although the four PATHs between them reach the tree's items
  // twice and two items a third time. The lines begin with "up/" and not "./up/" because the first
  // PATH met them.
  ASSERT_EQ(lines.size(), 41u);
  for (std::size_t i = 0; i < 40; ++i) {
    EXPECT_EQ(lines[i], "up/d" + std::to_string(10 + i) + ": tagged");
  }
  EXPECT_EQ(lines[40], "up/z.zip: tagged");
  for (int i = 0; i < 40; ++i) {
    // The files show what the lines alone cannot: a second tagging without a line would leave two
    // tags here.
    EXPECT_EQ(ReadBytes(up_ / ("d" + std::to_string(10 + i)) / "FILE_ID.DIZ"), "d\r\n" + kTag);
  }
  EXPECT_EQ(EntryBytes(up_ / "z.zip", "FILE_ID.DIZ"), "z\r\n" + kTag);
}

// A full scratch space: the archive fails with the system's reason and is unchanged.
TEST_F(KelvoTag, ReportsAFullScratchSpace) {
  if (TagUnderWine()) GTEST_SKIP() << "the scratch space on Windows is the user's TEMP, not TMPDIR";
  const Tmpfs scratch(root_ / "tmp", "size=64k");
  if (!scratch.Mounted()) GTEST_SKIP() << scratch.WhyNot();
  std::string description;
  // The text is about 330 KB, five times the scratch space. 10007 is prime, so the numbers repeat
  // only after 10007 lines, about 110 KB apart, which is farther than the 32 KB deflate looks
  // back.
  for (int i = 0; i < 30000; ++i)
    description += "line " + std::to_string(i * 7919 % 10007) + "\r\n";
  MakeZip(up_ / "a.zip", {{"FILE_ID.DIZ", description}});
  const std::string before = ReadBytes(up_ / "a.zip");
  const ProgramResult result =
      tool_.Tag(root_, {"up/a.zip"}, {}, [&] { setenv("TMPDIR", scratch.Path().c_str(), 1); });
  EXPECT_EQ(result.output, "up/a.zip: failed: no scratch space: No space left on device\n");
  EXPECT_EQ(result.exit_status, 1);
  // Compared inside EXPECT_TRUE so that a failure does not print the bytes of both archives.
  EXPECT_TRUE(ReadBytes(up_ / "a.zip") == before);
  // The part that was written before the space ran out must be gone as well.
  EXPECT_TRUE(fs::is_empty(scratch.Path()));
}

// A low limit on open files: the run holds no more at once than it may, and tags everything.
TEST_F(KelvoTag, KeepsWithinTheLimitOnOpenFiles) {
  if (TagUnderWine()) GTEST_SKIP() << "a Windows program has no limit on open files to keep within";
  // 300 directories and, at every fifteenth number, 20 archives make the 320 lines expected below.
  for (int i = 0; i < 300; ++i) {
    WriteBytes(up_ / ("d" + std::to_string(100 + i)) / "FILE_ID.DIZ", "d\r\n");
    if (i % 15 == 0)
      MakeZip(up_ / ("p" + std::to_string(100 + i) + ".zip"), {{"FILE_ID.DIZ", "p\r\n"}});
  }
  const ProgramResult result = tool_.Tag(root_, {"up"}, {"-j", "8"}, [] {
    // 256 is less than the number of items, so a run that kept a file open for each one it had
    // found would run out. The hard limit is lowered too, so an unprivileged program cannot raise
    // the soft one again.
    const rlimit limit = {256, 256};
    setrlimit(RLIMIT_NOFILE, &limit);
  });
  EXPECT_EQ(result.exit_status, 0);
  const std::vector<std::string> lines = Lines(result.output);
  EXPECT_EQ(lines.size(), 320u);
  for (const std::string& line : lines) EXPECT_TRUE(line.ends_with(": tagged")) << line;
}

// A description that the walk sees but cannot reach by path, or not at all: below a chain of
// directories longer than the path limit it is tagged (the walk holds each directory), in a
// directory that may be read but not searched it fails with the system's reason.
TEST_F(KelvoTag, ReachesDescriptionsBeyondThePathLimitAndNamesThoseItCannot) {
  if (TagUnderWine()) {
    GTEST_SKIP() << "under Wine a directory this deep cannot be opened (an invalid handle)";
  }
  // 200 levels of 40-byte names: a path of 8,200 bytes.
  MakeZipWithPython(up_ / "unused",
                    "import os\n"
                    "fd = os.open(os.path.dirname(path), os.O_RDONLY)\n"
                    "for level in range(200):\n"
                    "    name = 'level%03d' % level + 'x' * 32\n"
                    "    os.mkdir(name, dir_fd=fd)\n"
                    "    below = os.open(name, os.O_RDONLY, dir_fd=fd)\n"
                    "    os.close(fd)\n"
                    "    fd = below\n"
                    "out = os.open('FILE_ID.DIZ', os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)\n"
                    "os.write(out, b'deep\\r\\n')\n");
  // The script makes no archive: it uses only the directory part of the path it is given. It
  // creates each level relative to the one above, since the full path is over Linux's limit of
  // 4096 bytes.
  const ProgramResult deep = tool_.Tag(root_, {"up"});
  EXPECT_EQ(deep.exit_status, 0);
  ASSERT_EQ(Lines(deep.output).size(), 1u);
  EXPECT_TRUE(deep.output.ends_with("level199" + std::string(32, 'x') + ": tagged\n"));
  // The second run must also read the file at that depth to see that its tag is there.
  const ProgramResult again = tool_.Tag(root_, {"up"});
  EXPECT_TRUE(again.output.ends_with(": already tagged\n"));

  // By now the deep tree has been checked. Only the second half needs to run as another user,
  // because root is not held back by a directory's missing search permission.
  if (const std::string refused = WhyRefused(kBecomeNobody); !refused.empty()) {
    GTEST_SKIP() << refused;
  }
  fs::remove_all(up_);
  WriteBytes(up_ / "noexec" / "FILE_ID.DIZ", "text\r\n");
  // The other user must be able to pass through root_ and conf to reach the tree and the
  // configuration.
  fs::permissions(root_, fs::perms(0755));
  fs::permissions(tool_.config.parent_path(), fs::perms(0755));
  // Read permission without search permission lets the walk list the name FILE_ID.DIZ but makes
  // opening the file fail.
  fs::permissions(up_ / "noexec", fs::perms(0444));
  // The program itself may lie where only its owner reaches it.
  const ProgramCopy reachable(tool_.program);
  const TagTool as_nobody{tool_.config, reachable.Path()};
  const ProgramResult unreachable = as_nobody.Tag(root_, {"up"}, {}, [] {
    // If the change of user fails, the process ends before the tool runs with more rights than the
    // test assumes. 125 is none of the tool's statuses tested here, so the checks below fail
    // visibly.
    if (BecomeNobody() != 0) _exit(125);
  });
  // Restored at once, so that the text can be read below and the directory removed afterwards.
  fs::permissions(up_ / "noexec", fs::perms(0755));
  EXPECT_EQ(unreachable.output,
            "up/noexec: failed: description file cannot be read: Permission denied\n");
  EXPECT_EQ(unreachable.exit_status, 1);
  EXPECT_EQ(ReadBytes(up_ / "noexec" / "FILE_ID.DIZ"), "text\r\n");
}

}  // namespace
