// An archive item: the description entry is unpacked into a scratch file, tagged there as a
// description file is, and written back into a new archive by libzip, which copies every other
// entry as it is stored; the new archive is read back before the batch puts it in the archive's
// place.
#include <zip.h>

#include <array>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "base/failure.h"
#include "files/entry_match.h"
#include "files/file_names.h"
#include "tag/item_steps.h"
#include "tag/replacement.h"
#include "tag/replacement_batch.h"
#include "tag/zip_file_source.h"

namespace {

// The file type in the Unix mode that an entry's external attributes carry in their upper half;
// an entry without one is a regular file.
constexpr zip_uint32_t kUnixTypeMask = 0170000;
constexpr zip_uint32_t kUnixRegular = 0100000;
constexpr zip_uint32_t kUnixLink = 0120000;
// A local file header starts so: a file that does, but is no archive libzip can open, is a
// damaged one.
constexpr char kLocalHeader[] = "PK\x03\x04";
constexpr std::size_t kChunk = 65536;
// The extended timestamp extra field: a flags byte, then the modification time (bit 0) as
// seconds since the epoch, 4 bytes little-endian.
constexpr zip_uint16_t kTimestampField = 0x5455;
// The reason of an archive that libzip finds damaged.
constexpr char kCorruptArchive[] = "corrupt archive";

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct FileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using EntryFile = std::unique_ptr<zip_file_t, FileCloser>;

// The reason for a libzip error met while reading the archive.
[[noreturn]] void FailReading(int error, bool damaged_start) {
  switch (error) {
    case ZIP_ER_NOZIP:
      throw ItemFailure(damaged_start ? kCorruptArchive : "not a ZIP archive");
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
      throw ItemFailure("encrypted archive");
    case ZIP_ER_COMPNOTSUPP:
      throw ItemFailure("description entry is compressed by a method kelvo-tag cannot read");
    case ZIP_ER_MEMORY:
      throw ItemFailure(kOutOfMemory);
    case ZIP_ER_MULTIDISK:
      throw ItemFailure("archive spans several disks");
    default:
      throw ItemFailure(kCorruptArchive);
  }
}

Archive OpenArchive(ZipFileSource& source, bool damaged_start, int flags) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* zip_source = source.Create(&error);
  if (zip_source == nullptr) throw ItemFailure(kOutOfMemory);
  zip_t* archive = zip_open_from_source(zip_source, ZIP_CHECKCONS | flags, &error);
  if (archive == nullptr) {
    zip_source_free(zip_source);
    source.Rethrow();
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    FailReading(code, damaged_start);
  }
  return Archive(archive);
}

bool StartsAsArchive(OsFile& file) {
  std::array<char, 4> start{};
  return file.ReadAt(start, 0) == start.size() && std::memcmp(start.data(), kLocalHeader, 4) == 0;
}

// Every entry's name as stored, and whether one is encrypted.
std::vector<std::string> EntryNames(zip_t* archive) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(count));
  for (zip_int64_t index = 0; index < count; ++index) {
    zip_stat_t status;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW, &status) != 0 ||
        (status.valid & ZIP_STAT_NAME) == 0) {
      throw ItemFailure(kCorruptArchive);
    }
    if ((status.valid & ZIP_STAT_ENCRYPTION_METHOD) && status.encryption_method != ZIP_EM_NONE) {
      throw ItemFailure("encrypted archive");
    }
    names.emplace_back(status.name);
  }
  return names;
}

std::string Comment(zip_t* archive) {
  int length = 0;
  const char* comment = zip_get_archive_comment(archive, &length, ZIP_FL_ENC_RAW);
  return comment == nullptr ? std::string()
                            : std::string(comment, static_cast<std::size_t>(length));
}

// Sets the modification time in the entry's extended timestamp fields, where it has them, so that
// they say what its date says.
void SetTimestampFields(zip_t* archive, zip_uint64_t index, std::time_t date) {
  for (const zip_flags_t where : {ZIP_FL_LOCAL, ZIP_FL_CENTRAL}) {
    zip_uint16_t length = 0;
    const zip_uint8_t* field =
        zip_file_extra_field_get_by_id(archive, index, kTimestampField, 0, &length, where);
    if (field == nullptr || length < 5 || (field[0] & 1) == 0) continue;
    std::vector<zip_uint8_t> changed(field, field + length);
    const auto seconds = static_cast<std::uint32_t>(date);
    for (std::size_t i = 0; i < 4; ++i)
      changed[1 + i] = static_cast<zip_uint8_t>(seconds >> (8 * i));
    zip_file_extra_field_set(archive, index, kTimestampField, 0, changed.data(), length, where);
  }
}

// Unpacks the entry into scratch, no more than the size limit; gives the number of bytes.
std::uint64_t Unpack(zip_t* archive, zip_uint64_t index, OsFile& scratch, ItemStep& step) {
  EntryFile entry(zip_fopen_index(archive, index, 0));
  if (!entry) FailReading(zip_error_code_zip(zip_get_error(archive)), true);
  std::vector<char> chunk(kChunk);
  std::uint64_t total = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(entry.get(), chunk.data(), chunk.size());
    if (got < 0) FailReading(zip_error_code_zip(zip_file_get_error(entry.get())), true);
    if (got == 0) return total;
    total += static_cast<std::uint64_t>(got);
    if (total > TagSettings::kSizeLimit)
      throw ItemFailure("description file is larger than 16 MiB");
    step.doing = "no scratch space";
    scratch.Write({chunk.data(), static_cast<std::size_t>(got)});
  }
}

// Whether the entry index of archive holds exactly the bytes of text.
bool HoldsText(zip_t* archive, zip_uint64_t index, OsFile& text, std::uint64_t length) {
  EntryFile entry(zip_fopen_index(archive, index, 0));
  if (!entry) return false;
  std::vector<char> chunk(kChunk);
  std::vector<char> expected(kChunk);
  std::uint64_t offset = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(entry.get(), chunk.data(), chunk.size());
    if (got < 0) return false;
    if (got == 0) return offset == length;
    const std::size_t size = static_cast<std::size_t>(got);
    if (offset + size > length || text.ReadAt({expected.data(), size}, offset) != size ||
        std::memcmp(chunk.data(), expected.data(), size) != 0) {
      return false;
    }
    offset += size;
  }
}

}  // namespace

Outcome TagArchiveItem(Item& item, const TagSettings& settings, ItemStep& step,
                       ReplacementBatch& batch, std::size_t slot) {
  Outcome outcome;
  const std::string noun = "archive";
  ItemFile archive_file = OpenItemFile(item.directory, item.name, noun, settings, step);
  auto replacement = std::make_unique<Replacement>(item.directory, item.name, noun);
  ZipFileSource source(archive_file.file, archive_file.status.size, replacement.get());
  Archive archive = OpenArchive(source, StartsAsArchive(archive_file.file), 0);
  const std::vector<std::string> names = EntryNames(archive.get());
  const std::string comment = Comment(archive.get());

  // The description entry: a top-level name (no directory part) that kelvo would take for
  // file_id.diz.
  EntryMatch match(kDescriptionFile);
  for (const std::string& name : names) {
    if (name.find('/') == std::string::npos && name.find('\\') == std::string::npos) {
      match.Offer(name);
    }
  }
  if (!match.Best()) {
    outcome.result = Outcome::Result::kNoDescription;
    return outcome;
  }
  const std::string& entry_name = *match.Best();
  zip_uint64_t index = 0;
  int same_name = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == entry_name) {
      index = i;
      ++same_name;
    }
  }
  if (same_name > 1) throw ItemFailure("several entries named " + entry_name);
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive.get(), index, 0, &system, &attributes) != 0) {
    throw ItemFailure(kCorruptArchive);
  }
  const zip_uint32_t type = (attributes >> 16) & kUnixTypeMask;
  if (system == ZIP_OPSYS_UNIX && type == kUnixLink) {
    throw ItemFailure("description entry is a symbolic link");
  }
  if (system == ZIP_OPSYS_UNIX && type != 0 && type != kUnixRegular) {
    throw ItemFailure("description entry is not a regular file");
  }
  zip_stat_t entry;
  if (zip_stat_index(archive.get(), index, 0, &entry) != 0) throw ItemFailure(kCorruptArchive);
  if ((entry.valid & ZIP_STAT_SIZE) && entry.size > TagSettings::kSizeLimit) {
    throw ItemFailure("description file is larger than 16 MiB");
  }

  if (!settings.scratch.IsOpen())
    throw ItemFailure("no scratch space: " + settings.scratch_failure);
  step.doing = "no scratch space";
  OsFile text = OsFile::CreateScratch(settings.scratch);
  const std::uint64_t length = Unpack(archive.get(), index, text, step);
  if ((entry.valid & ZIP_STAT_SIZE) && length != entry.size) throw ItemFailure(kCorruptArchive);
  if (EndsWithTagLine(text, settings, step) && !settings.again) {
    outcome.result = Outcome::Result::kAlreadyTagged;
    return outcome;
  }
  if (settings.dry_run) {
    outcome.result = Outcome::Result::kWouldBeTagged;
    return outcome;
  }
  step.doing = "no scratch space";
  AppendTagLine(text, settings);
  const std::uint64_t tagged_length = text.Status().size;

  // The new entry keeps the entry's name, method, attributes and extra fields; only its data and
  // its date change (the date stays with --keep-dates).
  ZipFileSource tagged(text, tagged_length);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* tagged_source = tagged.Create(&error);
  if (tagged_source == nullptr) throw ItemFailure(kOutOfMemory);
  if (zip_file_replace(archive.get(), index, tagged_source, 0) != 0) {
    zip_source_free(tagged_source);
    throw ItemFailure(kCorruptArchive);
  }
  const zip_int32_t method = (entry.valid & ZIP_STAT_COMP_METHOD)
                                 ? static_cast<zip_int32_t>(entry.comp_method)
                                 : ZIP_CM_DEFLATE;
  if (!zip_compression_method_supported(method, 1) ||
      zip_set_file_compression(archive.get(), index, method, 0) != 0) {
    throw ItemFailure("description entry is compressed by a method kelvo-tag cannot write");
  }
  const std::time_t date =
      settings.keep_dates && (entry.valid & ZIP_STAT_MTIME) ? entry.mtime : std::time(nullptr);
  zip_file_set_mtime(archive.get(), index, date, 0);
  if (!settings.keep_dates) SetTimestampFields(archive.get(), index, date);

  step.doing = "cannot write beside the archive";
  if (zip_close(archive.get()) != 0) {
    source.Rethrow();
    tagged.Rethrow();
    throw ItemFailure("cannot write beside the archive: " +
                      std::string(zip_error_strerror(zip_get_error(archive.get()))));
  }
  archive.release();
  if (!source.Committed() || !replacement->IsCreated()) throw ItemFailure(kCorruptArchive);

  // The archive as written, read back: the same entries in the same order, the same comment, and
  // the tagged description.
  step.doing = "cannot read back the archive written";
  OsFile& written = replacement->File();
  ZipFileSource written_source(written, written.Status().size);
  Archive check = OpenArchive(written_source, true, ZIP_RDONLY);
  if (EntryNames(check.get()) != names || Comment(check.get()) != comment ||
      !HoldsText(check.get(), index, text, tagged_length)) {
    throw ItemFailure("the archive written is damaged");
  }
  check.reset();
  step.doing = "cannot replace the archive";
  replacement->Prepare(archive_file.file, archive_file.status, settings.keep_dates);
  batch.Add(slot, std::move(replacement), std::move(archive_file));
  outcome.result = Outcome::Result::kTagged;
  return outcome;
}
