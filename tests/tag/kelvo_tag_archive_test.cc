// kelvo-tag over archives as they come: a bomb in another entry, large archives, a description
// beyond the size limit, ZIP64 and data-descriptor archives, and entries written by Python's
// zipfile with each method. Every other entry is copied as stored, never unpacked.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/scratch_dir.h"
#include "support/tag_tree.h"

namespace {

namespace fs = std::filesystem;

// A bzip2 member that unpacks to 2 GiB of zeros, 1,522 bytes; its CRC-32 and size.
const fs::path kZeros = fs::path(KELVO_TAG_FIXTURES) / "zeros-2g.bz2";
constexpr char kZerosCrc[] = "0x4dbdf21c";
// CPU time a run may take: unpacking one bomb entry alone takes far longer.
constexpr rlim_t kCpuSeconds = 20;

class KelvoTagArchive : public testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.Path();
    tool_.config = root_ / "kelvo.cnf";
    WriteBytes(tool_.config, kTag);
  }
  // Runs kelvo-tag on one archive of root_ under the CPU limit.
  ProgramResult Tag(const std::string& name) {
    return tool_.Tag(root_, {name}, {}, [] {
      const rlimit limit = {kCpuSeconds, kCpuSeconds};
      setrlimit(RLIMIT_CPU, &limit);
    });
  }
  // In memory: every item tagged is synced, which on a disk waits for the disk.
  ScratchDir scratch_{ScratchDir::Place::kMemory};
  fs::path root_;
  TagTool tool_;
};

std::size_t Occurrences(const std::string& bytes, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = bytes.find(part); at != std::string::npos; at = bytes.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The description entry's permissions, system and method family as zipinfo shows them: "-rw-r--r--
// unx def".
std::string EntryKind(const fs::path& archive) {
  std::istringstream line(
      RunIn(".", "/usr/bin/unzip", {"-Z", archive.string(), "FILE_ID.DIZ", "file_id.diz"}).output);
  std::string permissions, version, system, size, kind, method;
  line >> permissions >> version >> system >> size >> kind >> method;
  return permissions + " " + system + " " + method.substr(0, 3);
}

// An archive of FILE_ID.DIZ and 100 entries of the bzip2 bomb, written entry by entry, so that
// the bomb's bytes are stored as they are: 152 KB that unpack to 200 GiB.
TEST_F(KelvoTagArchive, CopiesABombInAnotherEntryWithoutUnpackingIt) {
  const fs::path archive = root_ / "bomb.zip";
  MakeZipWithPython(archive,
                    "import struct, zlib\n"
                    "bomb = open('" +
                        kZeros.string() +
                        "', 'rb').read()\n"
                        "diz = b'Bomb pack\\r\\n'\n"
                        "c = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
                        "packed = c.compress(diz) + c.flush()\n"
                        "entries = [(b'FILE_ID.DIZ', 8, zlib.crc32(diz), len(diz), packed)]\n"
                        "for i in range(100):\n"
                        "    entries.append((b'zeros%03d.bin' % i, 12, " +
                        kZerosCrc +
                        ", 1 << 31, bomb))\n"
                        "out = bytearray()\n"
                        "central = bytearray()\n"
                        "for name, method, crc, size, data in entries:\n"
                        "    offset = len(out)\n"
                        "    out += struct.pack('<IHHHHHIIIHH', 0x04034b50, 46, 0, method, 0,"
                        " 0x21, crc, len(data), size, len(name), 0) + name + data\n"
                        "    central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x031e,"
                        " 46, 0, method, 0, 0x21, crc, len(data), size, len(name), 0, 0, 0,"
                        " 0, 0o100644 << 16, offset) + name\n"
                        "end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries),"
                        " len(entries), len(central), len(out), 0)\n"
                        "open(path, 'wb').write(out + central + end)\n");
  const std::string bomb = ReadBytes(kZeros);
  ASSERT_EQ(Occurrences(ReadBytes(archive), bomb), 100u);
  const std::string names = RunIn(root_, "/usr/bin/unzip", {"-Z1", archive.string()}).output;

  const ProgramResult result = Tag("bomb.zip");
  EXPECT_EQ(result.output, "bomb.zip: tagged\n");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(EntryBytes(archive, "FILE_ID.DIZ"), "Bomb pack\r\n" + kTag);
  EXPECT_EQ(Occurrences(ReadBytes(archive), bomb), 100u);
  EXPECT_EQ(RunIn(root_, "/usr/bin/unzip", {"-Z1", archive.string()}).output, names);
}

// Archives of each kind: tagged, every other entry and the comment as they were, the
// description entry's method and attributes kept.
TEST_F(KelvoTagArchive, TagsArchivesOfEveryKind) {
  struct Row {
    const char* title;
    std::string program;  // Python that writes the archive at path
    std::string result;
    // What kelvo-tag.exe gives instead: its libzip is built without bzip2 and xz.
    std::string windows_result = {};
  };
  const std::string big =
      "import random\nrandom.seed(16)\n"
      "data = random.randbytes(40 << 20)\n";
  const Row rows[] = {
      {"40 MB archive, the description last",
       big + "with zipfile.ZipFile(path, 'w') as z:\n"
             "    z.writestr('data.bin', data)\n"
             "    z.writestr('FILE_ID.DIZ', b'big\\r\\n', zipfile.ZIP_DEFLATED)\n",
       "tagged"},
      {"40 MB archive, the description first, a comment",
       big + "with zipfile.ZipFile(path, 'w') as z:\n"
             "    z.comment = b'comment of a big one'\n"
             "    z.writestr('FILE_ID.DIZ', b'big\\r\\n', zipfile.ZIP_DEFLATED)\n"
             "    z.writestr('data.bin', data)\n",
       "tagged"},
      {"ZIP64 entries",
       "with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:\n"
       "    with z.open('readme.txt', 'w', force_zip64=True) as f: f.write(b'r' * 5000)\n"
       "    with z.open('FILE_ID.DIZ', 'w', force_zip64=True) as f: f.write(b'zip64\\r\\n')\n",
       "tagged"},
      {"data descriptors, written to a stream that cannot seek",
       "import io\n"
       "class Stream(io.RawIOBase):\n"
       "    def __init__(self, f): self.f = f\n"
       "    def writable(self): return True\n"
       "    def write(self, b): return self.f.write(b)\n"
       "with open(path, 'wb') as f:\n"
       "    with zipfile.ZipFile(Stream(f), 'w', zipfile.ZIP_DEFLATED) as z:\n"
       "        z.writestr('a.txt', b'a' * 3000)\n"
       "        z.writestr('FILE_ID.DIZ', b'streamed\\r\\n')\n"
       "        z.writestr('b.txt', b'b' * 3000)\n",
       "tagged"},
      {"stored description",
       "with zipfile.ZipFile(path, 'w') as z:\n"
       "    z.writestr('FILE_ID.DIZ', b'stored\\r\\n', zipfile.ZIP_STORED)\n"
       "    z.writestr('x.txt', b'x', zipfile.ZIP_DEFLATED)\n",
       "tagged"},
      {"bzip2 description",
       "with zipfile.ZipFile(path, 'w') as z:\n"
       "    z.writestr('x.txt', b'x' * 100, zipfile.ZIP_DEFLATED)\n"
       "    z.writestr('file_id.diz', b'bzip2\\r\\n' * 20, zipfile.ZIP_BZIP2)\n",
       "tagged", "failed: description entry is compressed by a method kelvo-tag cannot read"},
      {"description of 17 MiB",
       "with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:\n"
       "    z.writestr('FILE_ID.DIZ', b'x' * (17 << 20))\n",
       "failed: description file is larger than 16 MiB"},
      {"description of 17 MiB whose headers say 20 bytes",
       "import struct\n"
       "with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:\n"
       "    z.writestr('FILE_ID.DIZ', b'x' * (17 << 20))\n"
       "data = bytearray(open(path, 'rb').read())\n"
       "size = struct.pack('<I', 17 << 20)\n"
       "while data.find(size) >= 0:\n"
       "    at = data.find(size)\n"
       "    data[at:at + 4] = struct.pack('<I', 20)\n"
       "open(path, 'wb').write(data)\n",
       "failed: description file is larger than 16 MiB"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    const fs::path archive = root_ / "pack.zip";
    fs::remove(archive);
    MakeZipWithPython(archive, row.program);
    const ZipEntries before = Entries(archive);
    const std::string bytes_before = ReadBytes(archive);
    const std::string entry_line = EntryKind(archive);
    const ProgramResult result = Tag("pack.zip");
    const std::string& outcome =
        TagUnderWine() && !row.windows_result.empty() ? row.windows_result : row.result;
    EXPECT_EQ(result.output, "pack.zip: " + outcome + "\n");
    if (!outcome.starts_with("tagged")) {
      EXPECT_TRUE(ReadBytes(archive) == bytes_before);
      continue;
    }
    ZipEntries expected = before;
    for (auto& [name, bytes] : expected) {
      if (name == "FILE_ID.DIZ" || name == "file_id.diz") bytes += kTag;
    }
    EXPECT_TRUE(Entries(archive) == expected);
    EXPECT_EQ(EntryKind(archive), entry_line);
  }
}

}  // namespace
