// The line files on a file system that tells names apart by letter case, gives new files the
// permissions of the umask and lets a file be renamed over while it is open.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <string>

#include "files/line_appender.h"
#include "files/line_reader.h"
#include "files/os_file.h"
#include "support/line_files.h"
#include "support/refused_lock.h"

namespace {

using PosixNameTest = InTempDir;

TEST_F(PosixNameTest, AmongSeveralMatchesTheExactSpellingWinsElseTheLowest) {
  WriteBytes("Kelvo.cnf", "mixed\r\n");
  WriteBytes("KELVO.CNF", "capitals\r\n");
  LineReader reader;
  reader.Open("kelvo.cnf");
  EXPECT_EQ(reader.ReadLine(), "capitals");
  reader.Close();
  reader.Open("Kelvo.cnf");
  EXPECT_EQ(reader.ReadLine(), "mixed");
}

TEST_F(PosixNameTest, NewFileTakesThePermissionsOfTheUmask) {
  const mode_t old_mask = umask(022);
  LineAppender appender;
  appender.Open("file_id.diz");
  umask(old_mask);
  appender.Close();
  EXPECT_EQ(std::filesystem::status("FILE_ID.DIZ").permissions(), std::filesystem::perms(0644));
}

// An appender that waited for the lock while another program renamed a new copy over the file
// (as a tagger that replaces files whole does) adds its line to the copy under the name; the file
// that was replaced, still open elsewhere, is left as it was.
TEST_F(PosixNameTest, AfterWaitingForTheLockTheLineGoesToTheFileUnderTheName) {
  WriteBytes("file_id.diz", "old\r\n");
  OsFile holder = OsFile::OpenForUpdate("file_id.diz");
  holder.Lock(std::chrono::milliseconds(0));
  OsFile replaced = OsFile::OpenForReading("file_id.diz");
  AfterRefusedLock([&] {
    WriteBytes("copy", "new\r\n");
    std::filesystem::rename("copy", "file_id.diz");
    holder.Close();
  });
  LineAppender appender;
  appender.Open("file_id.diz");
  appender.WriteLine("T");
  appender.Close();
  EXPECT_EQ(ReadBytes("file_id.diz"), "new\r\nT\r\n");
  std::array<char, 64> bytes{};
  EXPECT_EQ(std::string(bytes.data(), replaced.Read(bytes)), "old\r\n");
}

}  // namespace
