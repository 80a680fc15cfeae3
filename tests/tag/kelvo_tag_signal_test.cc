// SIGTERM to kelvo-tag's process alone, in the middle of a run (held there by the pause shim):
// it takes no further item, finishes the one in flight, prints the summary, leaves nothing
// behind and ends by the signal. Every item is tagged once or unchanged.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "support/tag_tree.h"

namespace {

namespace fs = std::filesystem;

TEST(KelvoTagSignal, StopsOnSigtermToItsProcess) {
  constexpr int kItems = 300;
  constexpr int kHeld = 150;  // the item the run is held at
  const ScratchDir scratch;
  const fs::path root = scratch.Path();
  const fs::path up = root / "up";
  const fs::path tmp = root / "tmp";
  fs::create_directories(tmp);
  WriteBytes(root / "kelvo.cnf", kTag);
  for (int i = 0; i < kItems; ++i) {
    const fs::path directory = up / ("d" + std::to_string(100 + i));
    // The held item's description is spelled as no other.
    WriteBytes(directory / (i == kHeld ? "fILE_ID.DIZ" : "FILE_ID.DIZ"), "d\r\n");
    if (i % 10 == 0) MakeZip(directory / "p.zip", {{"FILE_ID.DIZ", "p\r\n"}});
  }

  PausedRun run(PAUSE_SHIM, root, {"-c", "kelvo.cnf", "-j", "4", "up"}, "stat:fILE_ID.DIZ",
                root / "pause", {{"TMPDIR", tmp.string()}});
  ASSERT_TRUE(run.WaitForPause());
  ASSERT_EQ(kill(run.Pid(), SIGTERM), 0);
  run.Resume();
  const ProgramResult result = run.Finish();

  EXPECT_EQ(result.exit_status, 128 + SIGTERM);
  const std::string errors = run.StandardError();
  EXPECT_NE(errors.find("kelvo-tag: "), std::string::npos) << errors;
  EXPECT_NE(errors.find("stopped by SIGTERM"), std::string::npos) << errors;
  // The lines: in walk order, the held item's among them, and not every item's.
  std::vector<std::string> walk_order;
  for (int i = 0; i < kItems; ++i) {
    walk_order.push_back("up/d" + std::to_string(100 + i) + ": tagged");
    if (i % 10 == 0) walk_order.push_back("up/d" + std::to_string(100 + i) + "/p.zip: tagged");
  }
  const std::vector<std::string> lines = Lines(result.output);
  auto next = walk_order.begin();
  for (const std::string& line : lines) {
    next = std::find(next, walk_order.end(), line);
    ASSERT_NE(next, walk_order.end()) << line << " is out of walk order";
  }
  EXPECT_LT(lines.size(), static_cast<std::size_t>(kItems));
  const std::string held = "up/d" + std::to_string(100 + kHeld) + ": tagged";
  EXPECT_NE(std::find(lines.begin(), lines.end(), held), lines.end());
  // Each item with a line is tagged once, each without one is as it was; nothing else is left.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(up)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with(".kelvo-tag.")) << entry.path();
    const std::string item =
        fs::relative(name == "p.zip" ? entry.path() : entry.path().parent_path(), root).string();
    const bool tagged = std::find(lines.begin(), lines.end(), item + ": tagged") != lines.end();
    const std::string text =
        name == "p.zip" ? EntryBytes(entry.path(), "FILE_ID.DIZ") : ReadBytes(entry.path());
    const std::string original = name == "p.zip" ? "p\r\n" : "d\r\n";
    EXPECT_EQ(text, tagged ? original + kTag : original) << item;
  }
  EXPECT_TRUE(fs::is_empty(tmp));
}

}  // namespace
