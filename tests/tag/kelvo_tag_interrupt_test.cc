// Ctrl-C to kelvo-tag (SIGINT; under Wine a Windows program gets it as the console's Ctrl-C) in
// the middle of a run, held there while nobody reads its lines: it takes no further item, finishes
// those in flight, prints the summary and ends as the key ends a program. Every item is tagged
// once and named so, or unchanged, and nothing is left beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/scratch_dir.h"
#include "support/tag_tree.h"

namespace {

namespace fs = std::filesystem;

TEST(KelvoTagInterrupt, CtrlCStopsTakingItemsAndPrintsTheSummary) {
  // Lines of some 60 bytes each: far more than a pipe holds.
  constexpr int kItems = 3000;
  // In memory: each item tagged is synced, which on a disk waits for the disk.
  const ScratchDir scratch(ScratchDir::Place::kMemory);
  const fs::path root = scratch.Path();
  WriteBytes(root / "kelvo.cnf", kTag);
  const std::string padding(40, 'p');
  std::vector<std::string> items;
  for (int i = 0; i < kItems; ++i) {
    items.push_back("d" + std::to_string(10000 + i) + padding);
    WriteBytes(root / "up" / items.back() / "FILE_ID.DIZ", "d\r\n");
  }
  int output[2];
  ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
  const ProgramImage image(KelvoTagBinary(), {"-c", "kelvo.cnf", "-j", "2", "up"});
  const std::string errors = (root / "errors").string();
  const std::string directory = root.string();
  ChildProcess child([&] {
    const int error_file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (error_file < 0 || dup2(output[1], STDOUT_FILENO) < 0 ||
        dup2(error_file, STDERR_FILENO) < 0 || chdir(directory.c_str()) != 0) {
      return 126;
    }
    image.Exec();
  });
  close(output[1]);

  // The run is held once a thread of it sleeps in a write to the full pipe. Where /proc does not
  // show that (a program under an emulator may write through a descriptor of its own), the pipe
  // is taken for full when it holds all but two of its pages: each write that does not fit in
  // the page that is being filled starts a page of its own.
  const int capacity = fcntl(output[0], F_GETPIPE_SZ);
  const int nearly_full = capacity - 8192;
  const auto give_up = std::chrono::steady_clock::now() + kChildBound;
  int buffered = 0;
  bool held = false;
  while (std::chrono::steady_clock::now() < give_up && !child.Poll()) {
    ioctl(output[0], FIONREAD, &buffered);
    held = AsleepWriting(child.Pid(), STDOUT_FILENO) || buffered > nearly_full;
    if (held) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(held) << "the run never filled the pipe: " << buffered << " bytes in it";
  ASSERT_EQ(kill(child.Pid(), SIGINT), 0);

  std::string lines;
  for (;;) {
    pollfd ready{output[0], POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(kChildBound.count())) <= 0) break;
    char buffer[8192];
    const ssize_t got = read(output[0], buffer, sizeof buffer);
    if (got <= 0) break;
    lines.append(buffer, static_cast<std::size_t>(got));
  }
  close(output[0]);
  // Windows ends a program that Ctrl-C stops with STATUS_CONTROL_C_EXIT, of which Wine gives the
  // last byte.
  EXPECT_EQ(child.Wait(kTagBound), TagUnderWine() ? 0x3A : 128 + SIGINT);

  const std::string summary = ReadBytes(errors);
  EXPECT_NE(summary.find(std::string("kelvo-tag: stopped by ") +
                         (TagUnderWine() ? "Ctrl-C" : "SIGINT") + "; "),
            std::string::npos)
      << summary;
  std::set<std::string> tagged;
  for (const std::string& line : Lines(lines)) {
    ASSERT_TRUE(line.ends_with(": tagged")) << line;
    tagged.insert(line.substr(3, line.size() - 3 - 8));
  }
  EXPECT_LT(tagged.size(), static_cast<std::size_t>(kItems));
  EXPECT_NE(summary.find(std::to_string(tagged.size()) + " tagged"), std::string::npos) << summary;
  for (const std::string& item : items) {
    SCOPED_TRACE(item);
    const fs::path description = root / "up" / item / "FILE_ID.DIZ";
    EXPECT_EQ(ReadBytes(description), tagged.contains(item) ? "d\r\n" + kTag : "d\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(description.parent_path()), {}), 1);
  }
}

}  // namespace
