// The ZIP library as this build links it, on the archives a tagger meets: one made by Info-ZIP's
// zip read back entry by entry, an entry replaced on disk or in memory with every other entry and
// the comment kept, an archive read through a file handle, damaged archives refused, and
// encrypted entries.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/scratch_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

using namespace std::string_literals;

namespace {

// Made with Info-ZIP's zip 3.0 (-X, .TXT stored): FILE_ID.DIZ deflated, README.TXT stored, and
// the archive comment "Night Owl BBS".
const unsigned char kGameZip[] = {
    0x50, 0x4b, 0x03, 0x04, 0x14, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x60, 0x5d, 0x1f, 0x2f, 0x0f,
    0x14, 0x1d, 0x30, 0x00, 0x00, 0x00, 0x45, 0x00, 0x00, 0x00, 0x0b, 0x00, 0x00, 0x00, 0x46, 0x49,
    0x4c, 0x45, 0x5f, 0x49, 0x44, 0x2e, 0x44, 0x49, 0x5a, 0x73, 0x77, 0xf4, 0x75, 0x55, 0x28, 0x33,
    0xd4, 0x33, 0x50, 0xd0, 0x55, 0x48, 0x54, 0x28, 0xce, 0x4d, 0xcc, 0xc9, 0x51, 0x48, 0x4f, 0xcc,
    0x4d, 0xe5, 0xe5, 0x4a, 0xcb, 0x2f, 0x52, 0x28, 0x29, 0xcf, 0x57, 0x28, 0xc8, 0x49, 0xac, 0x4c,
    0x2d, 0x2a, 0xe6, 0xe5, 0x72, 0xc7, 0xa9, 0x14, 0x00, 0x50, 0x4b, 0x03, 0x04, 0x0a, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x60, 0x5d, 0x1f, 0x50, 0x93, 0xea, 0x48, 0x10, 0x00, 0x00, 0x00, 0x10,
    0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x52, 0x45, 0x41, 0x44, 0x4d, 0x45, 0x2e, 0x54, 0x58,
    0x54, 0x52, 0x65, 0x61, 0x64, 0x20, 0x6d, 0x65, 0x20, 0x66, 0x69, 0x72, 0x73, 0x74, 0x2e, 0x0d,
    0x0a, 0x50, 0x4b, 0x01, 0x02, 0x1e, 0x03, 0x14, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x60, 0x5d,
    0x1f, 0x2f, 0x0f, 0x14, 0x1d, 0x30, 0x00, 0x00, 0x00, 0x45, 0x00, 0x00, 0x00, 0x0b, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xa4, 0x81, 0x00, 0x00, 0x00, 0x00, 0x46,
    0x49, 0x4c, 0x45, 0x5f, 0x49, 0x44, 0x2e, 0x44, 0x49, 0x5a, 0x50, 0x4b, 0x01, 0x02, 0x1e, 0x03,
    0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x60, 0x5d, 0x1f, 0x50, 0x93, 0xea, 0x48, 0x10, 0x00,
    0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0xa4, 0x81, 0x59, 0x00, 0x00, 0x00, 0x52, 0x45, 0x41, 0x44, 0x4d, 0x45, 0x2e, 0x54,
    0x58, 0x54, 0x50, 0x4b, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x71, 0x00,
    0x00, 0x00, 0x91, 0x00, 0x00, 0x00, 0x0d, 0x00, 0x4e, 0x69, 0x67, 0x68, 0x74, 0x20, 0x4f, 0x77,
    0x6c, 0x20, 0x42, 0x42, 0x53,
};
const std::string_view kGame(reinterpret_cast<const char*>(kGameZip), sizeof kGameZip);
// Where the parts of kGameZip start.
constexpr std::size_t kDizName = 0x1e;     // FILE_ID.DIZ's name in its local header
constexpr std::size_t kDizData = 0x29;     // FILE_ID.DIZ's deflated data
constexpr std::size_t kReadmeData = 0x81;  // README.TXT's stored data
constexpr std::size_t kEndRecord = 0x102;  // the end of central directory record

const std::string kDiz =
    "GAME v1.0 - a small game\r\nfor two players\r\nGAME v1.0 - a small game\r\n";
const std::string kReadme = "Read me first.\r\n";
const std::string kComment = "Night Owl BBS";

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

std::string Utf8(const std::filesystem::path& path) {
  const std::u8string name = path.u8string();
  return std::string(name.begin(), name.end());
}

// The archive named, opened with flags; on failure, null and the library's error number.
Archive Open(const std::filesystem::path& name, int flags, int* error = nullptr) {
  int number = 0;
  Archive archive(zip_open(Utf8(name).c_str(), flags, &number));
  if (error != nullptr) *error = number;
  return archive;
}

// The whole text of entry index, or the library's error number as "error N".
std::string EntryBytes(zip_t* archive, zip_uint64_t index, const char* password = nullptr) {
  zip_file_t* entry = zip_fopen_index_encrypted(archive, index, 0, password);
  if (entry == nullptr)
    return "error " + std::to_string(zip_error_code_zip(zip_get_error(archive)));
  std::string bytes;
  char buffer[4096];
  zip_int64_t got = 0;
  while ((got = zip_fread(entry, buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  const int error = got < 0 ? zip_error_code_zip(zip_file_get_error(entry)) : ZIP_ER_OK;
  zip_fclose(entry);
  return error == ZIP_ER_OK ? bytes : "error " + std::to_string(error);
}

std::string Comment(zip_t* archive) {
  int length = 0;
  const char* comment = zip_get_archive_comment(archive, &length, ZIP_FL_ENC_RAW);
  return comment == nullptr ? "" : std::string(comment, static_cast<std::size_t>(length));
}

struct Entry {
  std::string name;
  std::uint16_t method;
  std::string bytes;
};

// Every entry of the archive in order, with the method it is stored with and its text.
std::vector<Entry> Entries(zip_t* archive) {
  std::vector<Entry> entries;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    EXPECT_EQ(zip_stat_index(archive, i, ZIP_FL_ENC_RAW, &stat), 0);
    entries.push_back({stat.name, stat.comp_method, EntryBytes(archive, i)});
  }
  return entries;
}

void ExpectEntries(zip_t* archive, const std::vector<Entry>& expected) {
  const std::vector<Entry> actual = Entries(archive);
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(actual[i].name, expected[i].name);
    EXPECT_EQ(actual[i].method, expected[i].method);
    EXPECT_EQ(actual[i].bytes, expected[i].bytes);
  }
}

// Writes the archive out and ends it.
::testing::AssertionResult Close(Archive& archive) {
  if (zip_close(archive.get()) != 0) {
    return ::testing::AssertionFailure() << zip_strerror(archive.get());
  }
  static_cast<void>(archive.release());
  return ::testing::AssertionSuccess();
}

// Replaces entry index with bytes, which the archive does not copy.
void Replace(zip_t* archive, zip_uint64_t index, const std::string& bytes) {
  zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
  ASSERT_NE(source, nullptr);
  if (zip_file_replace(archive, index, source, 0) != 0) {
    zip_source_free(source);
    FAIL() << zip_strerror(archive);
  }
}

const std::string kTagged = kDiz + "Tagged on the Night Owl BBS\r\n";

TEST(ZipLibrary, ReadsAnArchiveMadeByInfoZip) {
  const ScratchDir dir;
  dir.Write("GAME.ZIP", kGame);
  const Archive archive = Open(dir.Path() / "GAME.ZIP", ZIP_RDONLY | ZIP_CHECKCONS);
  ASSERT_NE(archive, nullptr);
  ExpectEntries(archive.get(),
                {{"FILE_ID.DIZ", ZIP_CM_DEFLATE, kDiz}, {"README.TXT", ZIP_CM_STORE, kReadme}});
  EXPECT_EQ(Comment(archive.get()), kComment);
  EXPECT_EQ(zip_name_locate(archive.get(), "file_id.diz", ZIP_FL_NOCASE), 0);
  EXPECT_EQ(zip_name_locate(archive.get(), "file_id.diz", 0), -1);
}

// The archive is written anew beside itself and put in its place when it is closed: the new
// description, every other entry as it was, the comment kept, nothing else left behind. The
// name is not ASCII, as upload names often are not.
TEST(ZipLibrary, ReplacesAnEntryOnDiskKeepingTheRest) {
  const ScratchDir dir;
  const std::filesystem::path name = dir.Path() / std::filesystem::path(u8"Spiel-\u00fc.zip");
  {
    std::ofstream out(name, std::ios::binary);
    out.write(kGame.data(), static_cast<std::streamsize>(kGame.size()));
    ASSERT_TRUE(out.good());
  }
  {
    Archive archive = Open(name, 0);
    ASSERT_NE(archive, nullptr);
    Replace(archive.get(), 0, kTagged);
    ASSERT_TRUE(Close(archive));
  }
  const Archive archive = Open(name, ZIP_RDONLY | ZIP_CHECKCONS);
  ASSERT_NE(archive, nullptr);
  ExpectEntries(archive.get(),
                {{"FILE_ID.DIZ", ZIP_CM_DEFLATE, kTagged}, {"README.TXT", ZIP_CM_STORE, kReadme}});
  EXPECT_EQ(Comment(archive.get()), kComment);
  std::vector<std::filesystem::path> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    left.push_back(entry.path().filename());
  }
  EXPECT_EQ(left, std::vector<std::filesystem::path>{name.filename()});
}

// The archive read from bytes in memory and written back into memory, for a caller that reads
// and writes the files itself.
TEST(ZipLibrary, ReplacesAnEntryInMemory) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(kGame.data(), kGame.size(), 0, &error);
  ASSERT_NE(source, nullptr);
  zip_source_keep(source);
  Archive archive(zip_open_from_source(source, ZIP_CHECKCONS, &error));
  ASSERT_NE(archive, nullptr) << zip_error_strerror(&error);
  Replace(archive.get(), 0, kTagged);
  ASSERT_TRUE(Close(archive));

  std::string written;
  ASSERT_EQ(zip_source_open(source), 0);
  char buffer[4096];
  zip_int64_t got = 0;
  while ((got = zip_source_read(source, buffer, sizeof buffer)) > 0) {
    written.append(buffer, static_cast<std::size_t>(got));
  }
  zip_source_close(source);
  zip_source_free(source);
  ASSERT_EQ(got, 0);

  const ScratchDir dir;
  dir.Write("GAME.ZIP", written);
  const Archive reread = Open(dir.Path() / "GAME.ZIP", ZIP_RDONLY | ZIP_CHECKCONS);
  ASSERT_NE(reread, nullptr);
  ExpectEntries(reread.get(),
                {{"FILE_ID.DIZ", ZIP_CM_DEFLATE, kTagged}, {"README.TXT", ZIP_CM_STORE, kReadme}});
  EXPECT_EQ(Comment(reread.get()), kComment);
}

#ifdef _WIN32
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
  ExpectEntries(archive.get(),
                {{"FILE_ID.DIZ", ZIP_CM_DEFLATE, kDiz}, {"README.TXT", ZIP_CM_STORE, kReadme}});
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
#endif

// Damaged archives: refused when opened, or the damaged entry fails when it is read while the
// others read as they are.
TEST(ZipLibrary, RefusesDamagedArchives) {
  const auto flipped = [](std::size_t at) {
    std::string bytes(kGame);
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    return bytes;
  };
  const struct {
    const char* title;
    std::string bytes;
    int open_error;                // ZIP_ER_OK: opens
    std::vector<int> read_errors;  // of each entry in turn, ZIP_ER_OK: reads as it was
  } table[] = {
      {"as made", std::string(kGame), ZIP_ER_OK, {ZIP_ER_OK, ZIP_ER_OK}},
      {"empty file", "", ZIP_ER_NOZIP, {}},
      {"not an archive", "FILE_ID.DIZ\r\n", ZIP_ER_NOZIP, {}},
      {"cut before the end record", std::string(kGame.substr(0, kEndRecord)), ZIP_ER_NOZIP, {}},
      {"cut inside the end record",
       std::string(kGame.substr(0, kEndRecord + 10)),
       ZIP_ER_NOZIP,
       {}},
      {"stored bytes changed", flipped(kReadmeData + 3), ZIP_ER_OK, {ZIP_ER_OK, ZIP_ER_CRC}},
      {"local name differs from the central one", flipped(kDizName), ZIP_ER_INCONS, {}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.title);
    const ScratchDir dir;
    dir.Write("GAME.ZIP", row.bytes);
    int error = ZIP_ER_OK;
    const Archive archive = Open(dir.Path() / "GAME.ZIP", ZIP_RDONLY | ZIP_CHECKCONS, &error);
    EXPECT_EQ(error, row.open_error);
    if (archive == nullptr) continue;
    const std::string expected[] = {kDiz, kReadme};
    ASSERT_EQ(static_cast<std::size_t>(zip_get_num_entries(archive.get(), 0)),
              row.read_errors.size());
    for (std::size_t i = 0; i < row.read_errors.size(); ++i) {
      EXPECT_EQ(EntryBytes(archive.get(), i), row.read_errors[i] == ZIP_ER_OK
                                                  ? expected[i]
                                                  : "error " + std::to_string(row.read_errors[i]));
    }
  }
}

// Deflated data changed: the entry fails however the change shows (a broken stream or a wrong
// checksum), and never reads as text that is not the entry's.
TEST(ZipLibrary, RefusesAChangedDeflatedEntry) {
  std::string bytes(kGame);
  bytes[kDizData + 5] = static_cast<char>(bytes[kDizData + 5] ^ 0x55);
  const ScratchDir dir;
  dir.Write("GAME.ZIP", bytes);
  const Archive archive = Open(dir.Path() / "GAME.ZIP", ZIP_RDONLY | ZIP_CHECKCONS);
  ASSERT_NE(archive, nullptr);
  const std::string read = EntryBytes(archive.get(), 0);
  EXPECT_TRUE(read == "error " + std::to_string(ZIP_ER_CRC) ||
              read == "error " + std::to_string(ZIP_ER_ZLIB))
      << read;
  EXPECT_EQ(EntryBytes(archive.get(), 1), kReadme);
}

// Encrypted entries, written and read back: without the password the entry is refused, with it
// the text reads as written, and a wrong one never gives the text.
TEST(ZipLibrary, EncryptsAndDecryptsEntries) {
  const struct {
    const char* title;
    std::uint16_t method;
  } table[] = {
      {"traditional PKWARE", ZIP_EM_TRAD_PKWARE},
      {"AES-128", ZIP_EM_AES_128},
      {"AES-256", ZIP_EM_AES_256},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.title);
    ASSERT_TRUE(zip_encryption_method_supported(row.method, 1));
    const ScratchDir dir;
    const std::filesystem::path name = dir.Path() / "SECRET.ZIP";
    {
      Archive archive = Open(name, ZIP_CREATE | ZIP_EXCL);
      ASSERT_NE(archive, nullptr);
      zip_source_t* source = zip_source_buffer(archive.get(), kDiz.data(), kDiz.size(), 0);
      ASSERT_NE(source, nullptr);
      const zip_int64_t index = zip_file_add(archive.get(), "FILE_ID.DIZ", source, 0);
      ASSERT_EQ(index, 0) << zip_strerror(archive.get());
      ASSERT_EQ(zip_file_set_encryption(archive.get(), 0, row.method, "owl"), 0)
          << zip_strerror(archive.get());
      ASSERT_TRUE(Close(archive));
    }
    EXPECT_EQ(dir.Read("SECRET.ZIP").find("GAME v1.0"), std::string::npos);
    const Archive archive = Open(name, ZIP_RDONLY | ZIP_CHECKCONS);
    ASSERT_NE(archive, nullptr);
    zip_stat_t stat;
    ASSERT_EQ(zip_stat_index(archive.get(), 0, 0, &stat), 0);
    EXPECT_EQ(stat.encryption_method, row.method);
    EXPECT_EQ(EntryBytes(archive.get(), 0), "error " + std::to_string(ZIP_ER_NOPASSWD));
    EXPECT_EQ(EntryBytes(archive.get(), 0, "owl"), kDiz);
    EXPECT_NE(EntryBytes(archive.get(), 0, "OWL"), kDiz);
  }
}

}  // namespace
