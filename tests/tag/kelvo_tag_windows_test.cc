// kelvo-tag.exe against what only Windows has: another program's handle that shares too little, the
// read-only attribute, and a directory held open while someone tries to rename it. Each item that
// Windows keeps from being replaced fails with the reason and stays byte for byte as it was, and is
// tagged by the next run once the other handle is gone.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "files/os_directory.h"
#include "files/os_file.h"
#include "support/file_bytes.h"
#include "support/scratch_dir.h"
#include "support/zip_archive.h"

namespace {

namespace fs = std::filesystem;

const std::string kTag = "Tagged on the Test BBS\r\n";
constexpr DWORD kRunBound = 120000;  // milliseconds; only a hang waits this long
constexpr DWORD kNotHeld = ~DWORD{0};

struct TagRun {
  std::string output;
  DWORD exit_status;
};

// kelvo-tag.exe, built beside this program's folder (KELVO_TAG_FROM_TESTS names the way there).
fs::path KelvoTag() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path() / KELVO_TAG_FROM_TESTS / "kelvo-tag.exe";
}

// Runs kelvo-tag.exe -c kelvo.cnf PATH in directory, its standard output in a file, for no longer
// than kRunBound.
TagRun TagIn(const fs::path& directory, const std::string& path) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const fs::path output_path = directory / "output.txt";
  const HANDLE output = CreateFileW(output_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  const HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherited, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::wstring command =
      L"\"" + KelvoTag().wstring() + L"\" -c kelvo.cnf -- \"" + fs::path(path).wstring() + L"\"";
  PROCESS_INFORMATION process{};
  const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      directory.c_str(), &startup, &process);
  CloseHandle(output);
  CloseHandle(input);
  if (!started) return {"cannot start kelvo-tag.exe", 255};
  if (WaitForSingleObject(process.hProcess, kRunBound) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 255);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  DWORD exit_status = 255;
  GetExitCodeProcess(process.hProcess, &exit_status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  std::string text = ReadBytes(output_path);
  fs::remove(output_path);
  return {text, exit_status};
}

// A handle of this test held on a file or directory, the way another program would hold it.
class Held {
 public:
  Held(const fs::path& path, DWORD share)
      : handle_(CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
  ~Held() { Release(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  void Release() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

class KelvoTagOnWindows : public testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.Path();
    WriteBytes(root_ / "kelvo.cnf", kTag);
  }
  ScratchDir scratch_;
  fs::path root_;
};

TEST_F(KelvoTagOnWindows, AnItemWindowsKeepsFromBeingReplacedFailsUnchanged) {
  struct Row {
    const char* title;
    std::string path;     // the item, below root_
    std::string file;     // its description file or archive, below root_
    std::string content;  // its bytes
    DWORD held_share;     // the share mode of another program's handle on it, or kNotHeld
    bool read_only;
    std::string reason;  // what the line says after "PATH: failed: "
  };
  const std::string diz = "Game\r\n";
  const std::string game(kGame);
  const Row rows[] = {
      {"a description file held without any sharing", "held", "held/FILE_ID.DIZ", diz, 0, false,
       "description file cannot be read: "},
      {"a description file held without delete sharing", "shared", "shared/FILE_ID.DIZ", diz,
       FILE_SHARE_READ | FILE_SHARE_WRITE, false, "cannot replace the description file: "},
      {"an archive held without delete sharing", "held.zip", "held.zip", game,
       FILE_SHARE_READ | FILE_SHARE_WRITE, false, "cannot replace the archive: "},
      {"a read-only archive", "readonly.zip", "readonly.zip", game, kNotHeld, true,
       "archive is read-only"},
      {"a read-only description file", "readonly", "readonly/file_id.diz", diz, kNotHeld, true,
       "description file is read-only"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    const fs::path file = root_ / row.file;
    WriteBytes(file, row.content);
    if (row.read_only) {
      ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    const std::vector<fs::path> names = Names(file.parent_path());
    {
      std::optional<Held> held;
      if (row.held_share != kNotHeld) {
        held.emplace(file, row.held_share);
        ASSERT_TRUE(held->IsOpen());
      }
      const TagRun run = TagIn(root_, row.path);
      EXPECT_TRUE(run.output.starts_with(row.path + ": failed: " + row.reason)) << run.output;
      EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << run.output;
      EXPECT_EQ(run.exit_status, 1u);
      EXPECT_EQ(Names(file.parent_path()), names);
    }
    EXPECT_TRUE(ReadBytes(file) == row.content);
    // The other handle gone and the attribute taken off, the next run tags the item.
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    const TagRun again = TagIn(root_, row.path);
    EXPECT_EQ(again.output, row.path + ": tagged\n");
    if (row.file.ends_with(".zip")) {
      Archive archive = Open(file, ZIP_RDONLY);
      ASSERT_TRUE(archive);
      ExpectGame(archive.get(), kDiz + kTag);
    } else {
      EXPECT_EQ(ReadBytes(file), row.content + kTag);
    }
  }
}

// A directory that the walk holds cannot be renamed by another program meanwhile; where the system
// lets it be renamed all the same, what is reached through the held directory is still its own.
TEST_F(KelvoTagOnWindows, ADirectoryHeldByTheWalkStaysItself) {
  WriteBytes(root_ / "up" / "FILE_ID.DIZ", "Up\r\n");
  WriteBytes(root_ / "other" / "FILE_ID.DIZ", "Other\r\n");
  const OsDirectory held = OsDirectory::Open((root_ / "up").string());
  const bool renamed = MoveFileExW((root_ / "up").c_str(), (root_ / "moved").c_str(), 0) != 0 &&
                       MoveFileExW((root_ / "other").c_str(), (root_ / "up").c_str(), 0) != 0;
  std::cout << (renamed ? "the system renamed the held directory\n"
                        : "the system refused to rename the held directory\n");
  if (!renamed) {
    EXPECT_TRUE(fs::exists(root_ / "up" / "FILE_ID.DIZ"));
    EXPECT_EQ(ReadBytes(root_ / "up" / "FILE_ID.DIZ"), "Up\r\n");
    EXPECT_FALSE(fs::exists(root_ / "moved"));
  }
  // The held directory is the one the path named when it was opened.
  OsFile file = OsFile::OpenInDirectory(held, "FILE_ID.DIZ");
  std::string bytes(16, '\0');
  bytes.resize(file.ReadAt(bytes, 0));
  EXPECT_EQ(bytes, "Up\r\n") << (renamed ? "renamed while held" : "kept from being renamed");
}

// The new file takes the item's place only while the item's name is still the file that was read:
// another file put at the name meanwhile is neither replaced nor removed.
TEST_F(KelvoTagOnWindows, AReplacementNeverTakesTheNameOfAnotherFile) {
  WriteBytes(root_ / "d" / "FILE_ID.DIZ", "Original\r\n");
  const OsDirectory directory = OsDirectory::Open((root_ / "d").string());
  OsFile original = OsFile::OpenInDirectory(directory, "FILE_ID.DIZ");
  std::string fresh = ".kelvo-tag.";
  OsFile replacement = OsFile::CreateInDirectory(directory, fresh);
  replacement.WriteAt("Tagged\r\n", 0);
  // Another program moves the original away and puts a file of its own at the name.
  ASSERT_TRUE(
      MoveFileExW((root_ / "d" / "FILE_ID.DIZ").c_str(), (root_ / "d" / "away").c_str(), 0));
  WriteBytes(root_ / "d" / "FILE_ID.DIZ", "Theirs\r\n");
  EXPECT_FALSE(directory.MoveOver(fresh, replacement, "FILE_ID.DIZ", original));
  EXPECT_EQ(ReadBytes(root_ / "d" / "FILE_ID.DIZ"), "Theirs\r\n");
  EXPECT_EQ(ReadBytes(root_ / "d" / "away"), "Original\r\n");
  std::string made(16, '\0');
  made.resize(replacement.ReadAt(made, 0));
  EXPECT_EQ(made, "Tagged\r\n");
  EXPECT_TRUE(replacement.IsNamedIn(directory, fresh));
  // Once the original is back, it is replaced, and nothing is left beside it.
  fs::remove(root_ / "d" / "FILE_ID.DIZ");
  ASSERT_TRUE(
      MoveFileExW((root_ / "d" / "away").c_str(), (root_ / "d" / "FILE_ID.DIZ").c_str(), 0));
  EXPECT_TRUE(directory.MoveOver(fresh, replacement, "FILE_ID.DIZ", original));
  original.CloseQuietly();
  replacement.CloseQuietly();
  EXPECT_EQ(ReadBytes(root_ / "d" / "FILE_ID.DIZ"), "Tagged\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "d"), {}), 1);
}

}  // namespace
