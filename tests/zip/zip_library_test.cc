// The ZIP library as this build links it, on the archives a tagger meets: one made by Info-ZIP's
// zip read back entry by entry, an entry replaced on disk or in memory with every other entry and
// the comment kept, damaged archives refused, and encrypted entries.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "support/scratch_dir.h"
#include "support/zip_archive.h"

namespace {

TEST(ZipLibrary, ReadsAnArchiveMadeByInfoZip) {
  const ScratchDir dir;
  dir.Write("GAME.ZIP", kGame);
  const Archive archive = Open(dir.Path() / "GAME.ZIP", ZIP_RDONLY | ZIP_CHECKCONS);
  ASSERT_NE(archive, nullptr);
  ExpectGame(archive.get(), kDiz);
  EXPECT_EQ(zip_name_locate(archive.get(), "file_id.diz", ZIP_FL_NOCASE), 0);
  EXPECT_EQ(zip_name_locate(archive.get(), "file_id.diz", 0), -1);
}

// The archive is written anew beside itself and put in its place when it is closed: the new
// description, every other entry as it was, the comment kept, nothing else left behind. The
// name is not ASCII, as upload names often are not.
TEST(ZipLibrary, ReplacesAnEntryOnDiskKeepingTheRest) {
  const ScratchDir dir;
  const std::filesystem::path name = dir.Path() / std::filesystem::path(u8"Spiel-\u00fc.zip");
  WriteBytes(name, kGame);
  {
    Archive archive = Open(name, 0);
    ASSERT_NE(archive, nullptr);
    Replace(archive.get(), 0, kTagged);
    ASSERT_TRUE(Close(archive));
  }
  const Archive archive = Open(name, ZIP_RDONLY | ZIP_CHECKCONS);
  ASSERT_NE(archive, nullptr);
  ExpectGame(archive.get(), kTagged);
  EXPECT_EQ(Names(dir.Path()), std::vector<std::filesystem::path>{name.filename()});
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
  ExpectGame(reread.get(), kTagged);
}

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
