// The line files against what only Windows has: share modes, the read-only attribute, reparse
// points (symbolic links and junctions) and case-insensitive names on disk.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "files/line_appender.h"
#include "files/line_reader.h"
#include "support/line_files.h"

namespace {

using WindowsFileTest = InTempDir;

// A handle of this process held on a file, the way another program would hold it.
class HeldFile {
 public:
  HeldFile(const wchar_t* name, DWORD share)
      : handle_(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~HeldFile() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// Whether name is there now as a reparse point.
bool IsReparsePoint(const wchar_t* name) {
  const DWORD attributes = GetFileAttributesW(name);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool MakeSymbolicLink(const wchar_t* name, const wchar_t* target, DWORD flags) {
  CreateSymbolicLinkW(name, target, flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  return IsReparsePoint(name);
}

// A junction: a directory whose mount-point reparse data names another directory.
bool MakeJunction(const wchar_t* name, const std::wstring& target) {
  if (!CreateDirectoryW(name, nullptr)) return false;
  const HANDLE directory =
      CreateFileW(name, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (directory == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + target;
  const auto bytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  // Tag, data length and reserved word, then the mount-point header: the substitute name and an
  // empty print name, each followed by a NUL.
  std::vector<WORD> data(4 + 4 + substitute.size() + 2, 0);
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(data.data(), &tag, sizeof tag);
  data[2] = static_cast<WORD>(8 + bytes + 2 * sizeof(wchar_t));
  data[4] = 0;
  data[5] = bytes;
  data[6] = static_cast<WORD>(bytes + sizeof(wchar_t));
  data[7] = 0;
  std::memcpy(&data[8], substitute.data(), bytes);
  DWORD returned = 0;
  DeviceIoControl(directory, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(8 + data[2]),
                  nullptr, 0, &returned, nullptr);
  CloseHandle(directory);
  return IsReparsePoint(name);
}

TEST_F(WindowsFileTest, OnlyAFileOfOneNameIsAppendedTo) {
  const std::string not_made = CheckUnderTheName({
      {"directory", [] { return CreateDirectoryW(L"file_id.diz", nullptr) != 0; },
       FailureNumber::kPathFileAccessError, FailureNumber::kPathFileAccessError},
      {"second hard link of the target",
       [] { return CreateHardLinkW(L"file_id.diz", L"target", nullptr) != 0; }, kNoFailure,
       FailureNumber::kPathFileAccessError},
  });
  EXPECT_EQ(not_made, "");
}

TEST_F(WindowsFileTest, ReparsePointsAreRefusedNotFollowed) {
  const std::wstring elsewhere = (Dir() / "elsewhere").wstring();
  const std::string not_made = CheckUnderTheName({
      {"symbolic link to the target", [] { return MakeSymbolicLink(L"file_id.diz", L"target", 0); },
       FailureNumber::kPathFileAccessError, FailureNumber::kPathFileAccessError},
      {"symbolic link to a directory",
       [] { return MakeSymbolicLink(L"file_id.diz", L"elsewhere", SYMBOLIC_LINK_FLAG_DIRECTORY); },
       FailureNumber::kPathFileAccessError, FailureNumber::kPathFileAccessError},
      {"junction to a directory", [&] { return MakeJunction(L"file_id.diz", elsewhere); },
       FailureNumber::kPathFileAccessError, FailureNumber::kPathFileAccessError},
  });
  // Wine keeps no reparse points: its CreateSymbolicLinkW reports success and makes nothing, and
  // FSCTL_SET_REPARSE_POINT is not supported. These rows run on Windows.
  if (!not_made.empty()) GTEST_SKIP() << "could not be made here:" << not_made;
}

TEST_F(WindowsFileTest, FileHeldWithoutSharingIsRefusedAndUnchanged) {
  WriteBytes("file_id.diz", "abc\r\n");
  {
    HeldFile held(L"file_id.diz", 0);
    ASSERT_TRUE(held.IsOpen());
    EXPECT_EQ(FailureOf([] { ReadAllLines("file_id.diz"); }), FailureNumber::kPermissionDenied);
    EXPECT_EQ(FailureOf([] { AppendLine("file_id.diz", "T"); }), FailureNumber::kPermissionDenied);
  }
  EXPECT_EQ(ReadBytes("file_id.diz"), "abc\r\n");
}

TEST_F(WindowsFileTest, OtherProgramsKeepEveryAccessWhileAFileIsOpen) {
  WriteBytes("file_id.diz", "abc\r\n");
  LineReader reader;
  reader.Open("file_id.diz");
  {
    HeldFile writer(L"file_id.diz", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    EXPECT_TRUE(writer.IsOpen()) << GetLastError();
  }
  reader.Close();

  LineAppender appender;
  appender.Open("file_id.diz");
  {
    HeldFile writer(L"file_id.diz", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    EXPECT_TRUE(writer.IsOpen()) << GetLastError();
  }
  // The file is readable from elsewhere, all of it, while the appender holds it.
  EXPECT_EQ(ReadBytes("file_id.diz"), "abc\r\n");
  appender.WriteLine("T");
  appender.Close();
  EXPECT_EQ(ReadBytes("file_id.diz"), "abc\r\nT\r\n");
}

TEST_F(WindowsFileTest, ReadOnlyAttributeAllowsReadingOnly) {
  WriteBytes("file_id.diz", "abc\r\n");
  ASSERT_TRUE(SetFileAttributesW(L"file_id.diz", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(ReadAllLines("file_id.diz"), std::vector<std::string>{"abc"});
  EXPECT_EQ(FailureOf([] { AppendLine("file_id.diz", "T"); }), FailureNumber::kPathFileAccessError);
  ASSERT_TRUE(SetFileAttributesW(L"file_id.diz", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(ReadBytes("file_id.diz"), "abc\r\n");
}

// Standard output as a handle on a file, for as long as the object lives.
class OutputTo {
 public:
  explicit OutputTo(const wchar_t* name)
      : before_(GetStdHandle(STD_OUTPUT_HANDLE)),
        file_(CreateFileW(name, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    if (file_ != INVALID_HANDLE_VALUE) SetStdHandle(STD_OUTPUT_HANDLE, file_);
  }
  ~OutputTo() {
    SetStdHandle(STD_OUTPUT_HANDLE, before_);
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }
  OutputTo(const OutputTo&) = delete;
  OutputTo& operator=(const OutputTo&) = delete;
  bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE before_;
  HANDLE file_;
};

// kelvo >> file_id.diz would read back its own echo for ever: the description file is refused
// when it is standard output, and only then.
TEST_F(WindowsFileTest, StandardOutputIsNeverReadOrAppendedTo) {
  const struct {
    const char* title;
    const wchar_t* output;
    std::optional<FailureNumber> failure;
  } table[] = {
      {"standard output is file_id.diz", L"file_id.diz", FailureNumber::kPathFileAccessError},
      {"standard output is another file", L"log.txt", kNoFailure},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.title);
    WriteBytes("file_id.diz", "abc\r\n");
    WriteBytes("log.txt", "");
    {
      const OutputTo output(row.output);
      ASSERT_TRUE(output.IsOpen());
      EXPECT_EQ(FailureOf([] { ReadAllLines("file_id.diz"); }), row.failure);
      EXPECT_EQ(FailureOf([] { AppendLine("file_id.diz", "T"); }), row.failure);
    }
    EXPECT_EQ(ReadBytes("file_id.diz"), row.failure == kNoFailure ? "abc\r\nT\r\n" : "abc\r\n");
  }
}

TEST_F(WindowsFileTest, NameInCapitalsOnDisk) {
  WriteBytes("FILE_ID.DIZ", "abc\r\n");
  EXPECT_EQ(ReadAllLines("file_id.diz"), std::vector<std::string>{"abc"});
  AppendLine("file_id.diz", "T");
  EXPECT_EQ(ReadBytes("FILE_ID.DIZ"), "abc\r\nT\r\n");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"FILE_ID.DIZ"});
}

}  // namespace
