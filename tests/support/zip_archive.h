// Support for the tests of the ZIP library: an archive made by Info-ZIP's zip, as bytes, with the
// texts of its entries, and helpers that open an archive, read its entries back and replace one.
#ifndef KELVO_TESTS_SUPPORT_ZIP_ARCHIVE_H_
#define KELVO_TESTS_SUPPORT_ZIP_ARCHIVE_H_

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Made with Info-ZIP's zip 3.0 (-X, .TXT stored): FILE_ID.DIZ deflated, README.TXT stored, and
// the archive comment "Night Owl BBS".
inline const unsigned char kGameZip[] = {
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
inline const std::string_view kGame(reinterpret_cast<const char*>(kGameZip), sizeof kGameZip);
// Where the parts of kGameZip start.
inline constexpr std::size_t kDizName = 0x1e;     // FILE_ID.DIZ's name in its local header
inline constexpr std::size_t kDizData = 0x29;     // FILE_ID.DIZ's deflated data
inline constexpr std::size_t kReadmeData = 0x81;  // README.TXT's stored data
inline constexpr std::size_t kEndRecord = 0x102;  // the end of central directory record

inline const std::string kDiz =
    "GAME v1.0 - a small game\r\nfor two players\r\nGAME v1.0 - a small game\r\n";
inline const std::string kReadme = "Read me first.\r\n";
inline const std::string kComment = "Night Owl BBS";

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

// The name as UTF-8, as the library takes names.
inline std::string Utf8(const std::filesystem::path& path) {
  const std::u8string name = path.u8string();
  return std::string(name.begin(), name.end());
}

// The names in directory, as a test that writes an archive expects nothing else left behind.
inline std::vector<std::filesystem::path> Names(const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename());
  }
  return names;
}

// The archive named, opened with flags; on failure, null and the library's error number.
inline Archive Open(const std::filesystem::path& name, int flags, int* error = nullptr) {
  int number = 0;
  Archive archive(zip_open(Utf8(name).c_str(), flags, &number));
  if (error != nullptr) *error = number;
  return archive;
}

// The whole text of entry index, or the library's error number as "error N".
inline std::string EntryBytes(zip_t* archive, zip_uint64_t index, const char* password = nullptr) {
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

inline std::string Comment(zip_t* archive) {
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
inline std::vector<Entry> Entries(zip_t* archive) {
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

inline void ExpectEntries(zip_t* archive, const std::vector<Entry>& expected) {
  const std::vector<Entry> actual = Entries(archive);
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(actual[i].name, expected[i].name);
    EXPECT_EQ(actual[i].method, expected[i].method);
    EXPECT_EQ(actual[i].bytes, expected[i].bytes);
  }
}

// The archive holds the entries of kGame, with diz as the text of FILE_ID.DIZ, and its comment.
inline void ExpectGame(zip_t* archive, const std::string& diz) {
  ExpectEntries(archive,
                {{"FILE_ID.DIZ", ZIP_CM_DEFLATE, diz}, {"README.TXT", ZIP_CM_STORE, kReadme}});
  EXPECT_EQ(Comment(archive), kComment);
}

// Writes the archive out and ends it.
inline ::testing::AssertionResult Close(Archive& archive) {
  if (zip_close(archive.get()) != 0) {
    return ::testing::AssertionFailure() << zip_strerror(archive.get());
  }
  static_cast<void>(archive.release());
  return ::testing::AssertionSuccess();
}

// Replaces entry index with bytes, which the archive does not copy.
inline void Replace(zip_t* archive, zip_uint64_t index, const std::string& bytes) {
  zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
  ASSERT_NE(source, nullptr);
  if (zip_file_replace(archive, index, source, 0) != 0) {
    zip_source_free(source);
    FAIL() << zip_strerror(archive);
  }
}

inline const std::string kTagged = kDiz + "Tagged on the Night Owl BBS\r\n";

#endif  // KELVO_TESTS_SUPPORT_ZIP_ARCHIVE_H_
