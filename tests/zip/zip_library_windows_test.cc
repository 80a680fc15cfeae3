// The ZIP library on what only Windows has: an archive read through a file handle, and one that
// another program holds open while it is written.
#include <gtest/gtest.h>
#include <windows.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "support/zip_archive.h"

using namespace std::string_literals;

namespace {

// Read through a handle opened by the caller, with sharing that keeps others from writing or
// deleting the file meanwhile. The library closes the handle it is given when the archive ends,
// so a caller that keeps the file open gives it a duplicate.
TEST(ZipLibrary, ReadsThroughAFileHandle) {
  const ScratchDir dir;
  dir.Write("GAME.ZIP", kGame);
  const HANDLE handle = CreateFileW((dir.Path() / "GAME.ZIP").c_str(), GENERIC_READ,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  HANDLE duplicate = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &duplicate, 0,
                              FALSE, DUPLICATE_SAME_ACCESS));
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_win32handle_create(duplicate, 0, -1, &error);
  ASSERT_NE(source, nullptr) << zip_error_strerror(&error);
  Archive archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (archive == nullptr) zip_source_free(source);
  ASSERT_NE(archive, nullptr) << zip_error_strerror(&error);
  ExpectGame(archive.get(), kDiz);
  archive.reset();

  DWORD flags = 0;
  EXPECT_FALSE(GetHandleInformation(duplicate, &flags)) << "the duplicate is still open";
  char first[4] = {};
  DWORD got = 0;
  ASSERT_NE(SetFilePointer(handle, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_TRUE(ReadFile(handle, first, sizeof first, &got, nullptr));
  EXPECT_EQ(std::string(first, got), "PK\x03\x04"s);
  CloseHandle(handle);
}

// An archive that another program holds open, sharing it for reading only, cannot be replaced:
// closing it fails, and the archive and its directory are as they were.
TEST(ZipLibrary, LeavesAHeldArchiveAsItWas) {
  const ScratchDir dir;
  dir.Write("GAME.ZIP", kGame);
  const std::filesystem::path name = dir.Path() / "GAME.ZIP";
  const HANDLE held =
      CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Archive archive = Open(name, 0);
  ASSERT_NE(archive, nullptr);
  Replace(archive.get(), 0, kTagged);
  EXPECT_FALSE(Close(archive));
  archive.reset();
  CloseHandle(held);

  EXPECT_EQ(dir.Read("GAME.ZIP"), kGame);
  EXPECT_EQ(Names(dir.Path()), std::vector<std::filesystem::path>{"GAME.ZIP"});
}

}  // namespace
