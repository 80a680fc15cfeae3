// The line files on a file system that tells names apart by letter case and gives new files the
// permissions of the umask.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "file_test_support.h"
#include "files/line_appender.h"
#include "files/line_reader.h"

namespace {

using PosixNameTest = InTempDir;

TEST_F(PosixNameTest, AmongSeveralMatchesTheExactSpellingWinsElseTheLowest) {
  WriteFile("Kelvo.cnf", "mixed\r\n");
  WriteFile("KELVO.CNF", "capitals\r\n");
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

}  // namespace
