// kelvo-tag's result is kelvo's: the same descriptions (corpus-like files and random ones) tagged
// by the kelvo binary in a directory of its own, and by kelvo-tag as directory items and as
// archive entries, come out byte for byte the same, a description kelvo cannot read included.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/scratch_dir.h"
#include "support/tag_tree.h"

namespace {

namespace fs = std::filesystem;

// Random descriptions: line ends of every kind, end-of-file marks, NULs, code page 437 bytes,
// now and then an old tag line or a line too long for kelvo.
std::vector<std::string> RandomDescriptions(const std::string& tag_line, int count) {
  std::mt19937 random(16);
  const std::string alphabet = std::string("\r\n\x1a\0 \t\xcd\xdb", 8) + "abcXYZ";
  std::vector<std::string> descriptions;
  for (int i = 0; i < count; ++i) {
    std::string text;
    const std::size_t length = random() % (i % 7 == 0 ? 700 : 160);
    for (std::size_t j = 0; j < length; ++j) text += alphabet[random() % alphabet.size()];
    if (i % 5 == 1) text += tag_line + "\r\n";
    if (i % 11 == 3) text += "\x1a";
    if (i % 13 == 4) text = std::string(32767, 'L') + text;
    descriptions.push_back(text);
  }
  return descriptions;
}

TEST(KelvoTagIsKelvo, TagsEveryDescriptionAsKelvoDoes) {
  const std::string tag_line = "\xb0\xb1 Tagged\tby the Test BBS \xdb";
  std::vector<std::string> descriptions;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(fs::path(KELVO_TAG_FIXTURES) / "descriptions")) {
    descriptions.push_back(ReadBytes(entry.path()));
  }
  ASSERT_GE(descriptions.size(), 10u);
  for (std::string& text : RandomDescriptions(tag_line, 150)) descriptions.push_back(text);

  // In memory: each of the many runs syncs its file, which on a disk waits for the disk.
  const ScratchDir scratch(ScratchDir::Place::kMemory);
  const fs::path kelvo_runs = scratch.Path() / "kelvo";
  const fs::path tree = scratch.Path() / "tree";
  WriteBytes(scratch.Path() / "kelvo.cnf", tag_line + "\r\n");
  for (std::size_t i = 0; i < descriptions.size(); ++i) {
    const std::string n = std::to_string(1000 + i);
    WriteBytes(kelvo_runs / n / "file_id.diz", descriptions[i]);
    WriteBytes(kelvo_runs / n / "kelvo.cnf", tag_line + "\r\n");
    WriteBytes(tree / n / "FILE_ID.DIZ", descriptions[i]);
  }
  MakeZipWithPython(tree / "unused",
                    "import os\n"
                    "tree = os.path.dirname(path)\n"
                    "for n in os.listdir(tree):\n"
                    "    text = open(os.path.join(tree, n, 'FILE_ID.DIZ'), 'rb').read()\n"
                    "    with zipfile.ZipFile(os.path.join(tree, n + '.zip'), 'w',"
                    " zipfile.ZIP_DEFLATED) as z:\n"
                    "        z.writestr('FILE_ID.DIZ', text)\n");
  for (std::size_t i = 0; i < descriptions.size(); ++i) {
    const ProgramResult run = RunProgram(KelvoBinary(), {}, kelvo_runs / std::to_string(1000 + i));
    ASSERT_EQ(run.exit_status, 0);
  }
  TagTool tool{scratch.Path() / "kelvo.cnf"};
  const ProgramResult result = tool.Tag(tree, {"."}, {"--again", "-j", "4"});
  ASSERT_EQ(Lines(result.output).size(), 2 * descriptions.size());

  int refused = 0;
  for (std::size_t i = 0; i < descriptions.size(); ++i) {
    SCOPED_TRACE(testing::PrintToString(descriptions[i].substr(0, 80)));
    const std::string n = std::to_string(1000 + i);
    const std::string kelvo = ReadBytes(kelvo_runs / n / "file_id.diz");
    EXPECT_TRUE(ReadBytes(tree / n / "FILE_ID.DIZ") == kelvo) << n;
    EXPECT_TRUE(EntryBytes(tree / (n + ".zip"), "FILE_ID.DIZ") == kelvo) << n;
    // What kelvo refused, kelvo-tag refused with kelvo's failure.
    if (kelvo == descriptions[i]) {
      ++refused;
      EXPECT_NE(result.output.find("./" + n +
                                   ": failed: kelvo cannot read the description file: Illegal "
                                   "function call\n"),
                std::string::npos);
    }
  }
  EXPECT_GT(refused, 0);
}

}  // namespace
