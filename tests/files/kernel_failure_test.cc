// Failures made by the real kernel: non-regular files under the name, a file size limit, a full
// and a read-only file system, permission bits for an unprivileged user, and no free descriptor.
// After each the failure number is checked, and that the file is byte for byte as before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/line_appender.h"
#include "files/line_reader.h"
#include "support/failure_in_child.h"
#include "support/line_files.h"
#include "support/privileges.h"
#include "support/tmpfs.h"

namespace {

// In memory: a case writes and puts back its file a thousand times, each time waiting for a disk
// to sync it.
class KernelFailureTest : public InTempDir {
 protected:
  KernelFailureTest() : InTempDir(ScratchDir::Place::kMemory) {}
};

// Whether a socket could be bound to name.
bool MakeSocket(const char* name) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, name);
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  // Closing the descriptor does not remove the entry that bind made in the directory, and that
  // entry is all the case needs.
  close(fd);
  return bound;
}

// Writes to a new file until the file system has no room left.
void FillDisk(const char* name) {
  const int fd = open(name, O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'f');
  // A short write is followed by another try, so the loop ends only once write gives 0 or -1. It
  // needs a file system with a small bound, such as the caller's 16k tmpfs.
  while (write(fd, block.data(), block.size()) > 0) {
  }
  close(fd);
}

TEST_F(KernelFailureTest, OnlyRegularFilesAreOpened) {
  // Each row makes one kind of entry as file_id.diz and gives two expected outcomes. The symbolic
  // links are refused even where the target is a regular file. The outcomes differ only for the
  // hard link, itself a regular file with a second name: the first is no failure, the second a
  // refusal.
  const std::string not_made = CheckUnderTheName({
      {"directory", [] { return mkdir("file_id.diz", 0700) == 0; },
       FailureNumber::kPathFileAccessError, FailureNumber::kPathFileAccessError},
      {"FIFO", [] { return mkfifo("file_id.diz", 0600) == 0; }, FailureNumber::kPathFileAccessError,
       FailureNumber::kPathFileAccessError},
      {"socket", [] { return MakeSocket("file_id.diz"); }, FailureNumber::kPathFileAccessError,
       FailureNumber::kPathFileAccessError},
      {"link to a device", [] { return symlink("/dev/null", "file_id.diz") == 0; },
       FailureNumber::kPathFileAccessError, FailureNumber::kPathFileAccessError},
      {"link to a directory", [] { return symlink("/", "file_id.diz") == 0; },
       FailureNumber::kPathFileAccessError, FailureNumber::kPathFileAccessError},
      {"link to a regular file", [] { return symlink("target", "file_id.diz") == 0; },
       FailureNumber::kPathFileAccessError, FailureNumber::kPathFileAccessError},
      {"link into the directory elsewhere", [] { return symlink("elsewhere", "file_id.diz") == 0; },
       FailureNumber::kPathFileAccessError, FailureNumber::kPathFileAccessError},
      {"dangling link", [] { return symlink("nowhere", "file_id.diz") == 0; },
       FailureNumber::kPathFileAccessError, FailureNumber::kPathFileAccessError},
      {"hard link", [] { return link("target", "file_id.diz") == 0; }, kNoFailure,
       FailureNumber::kPathFileAccessError},
  });
  EXPECT_EQ(not_made, "");
}

TEST_F(KernelFailureTest, TheFileThatStandardOutputWritesToIsNeverOpened) {
  WriteBytes("file_id.diz", "abc\r\n");
  WriteBytes("other.diz", "abc\r\n");
  const struct {
    const char* title;
    std::function<void()> open;
  } table[] = {
      {"reader", [] { LineReader().Open("file_id.diz"); }},
      {"appender", [] { LineAppender().Open("file_id.diz"); }},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.title);
    // The redirection happens in the child, so the test's own standard output stays where it was.
    const auto with_output_to = [&](const char* name) {
      return FailureInChild([&] {
        const int output = open(name, O_WRONLY | O_APPEND);
        if (output < 0 || dup2(output, STDOUT_FILENO) < 0) throw std::runtime_error("no output");
        row.open();
      });
    };
    EXPECT_EQ(with_output_to("file_id.diz"), FailureNumber::kPathFileAccessError);
    // Here standard output goes to another regular file with the same bytes, and the open must
    // succeed. So the refusal depends on which file it is, not on output going to a file.
    EXPECT_EQ(with_output_to("other.diz"), kNoFailure);
    EXPECT_EQ(ReadBytes("file_id.diz"), "abc\r\n");
  }
}

TEST_F(KernelFailureTest, ShortWriteUnderAFileSizeLimitLeavesTheFileAsItWas) {
  // The text ends at byte 30: 10 bytes for the first line with its CR LF and 20 of d. The mark and
  // the 11 bytes behind it make 42. The new line goes over the mark, so after has 30 + 2 + 1030 +
  // 2 = 1064 bytes, and only the last of the 1035 limits lets the append succeed.
  const std::string before = "line one\r\n" + std::string(20, 'd') + "\x1a" + "behind mark";
  const std::string text = Pattern(1030);
  const std::string after = before.substr(0, 30) + "\r\n" + text + "\r\n";
  // Every limit from the append point up: the failed write may be the buffer's, the one-piece
  // write of the long text, or the last one at Close.
  for (std::size_t limit = 30; limit <= after.size(); ++limit) {
    SCOPED_TRACE(limit);
    WriteBytes("file_id.diz", before);
    const std::optional<FailureNumber> failure = FailureInChild([&] {
      // By default SIGXFSZ ends the process at a write beyond the limit. When it is ignored, write
      // fails with EFBIG instead, which the appender can report.
      signal(SIGXFSZ, SIG_IGN);
      // The limit also holds while the old bytes are put back. At 35, for example, only bytes 30
      // to 34 can have been overwritten, so restoring them needs nothing beyond the limit. Set in
      // the child, it does not hinder the parent's next WriteBytes.
      const rlimit file_size{limit, limit};
      setrlimit(RLIMIT_FSIZE, &file_size);
      AppendLine("file_id.diz", text);
    });
    if (limit < after.size()) {
      ASSERT_EQ(failure, FailureNumber::kDiskFull);
      ASSERT_EQ(ReadBytes("file_id.diz"), before);
    } else {
      EXPECT_EQ(failure, kNoFailure);
      EXPECT_EQ(ReadBytes("file_id.diz"), after);
    }
  }
}

TEST_F(KernelFailureTest, FullDiskLeavesTheFileAsItWas) {
  // With 4096-byte pages the disk has four: the file takes one, the filler the rest. The first
  // text needs a second page and is too long for the 512-byte buffer, so WriteLine meets the full
  // disk. In the second row the text ends at 4000, and the 200 new bytes with their line ends stay
  // in the buffer until Close has to write past 4096.
  const struct {
    const char* title;
    std::string before;
    std::string text;
  } table[] = {
      {"fails in WriteLine", "abc\r\n", Pattern(5000)},
      {"fails in Close",
       Pattern(4000) + "\x1a"
                       "behind",
       Pattern(200)},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.title);
    // A tmpfs of its own, the test working inside it.
    Tmpfs disk("disk", "size=16k");
    if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
    std::filesystem::current_path(disk.Path());
    WriteBytes("file_id.diz", row.before);
    // The filler comes after file_id.diz, which would otherwise find no room for its own bytes.
    FillDisk("filler");
    LineAppender appender;
    appender.Open("file_id.diz");
    EXPECT_EQ(FailureOf([&] {
                appender.WriteLine(row.text);
                appender.Close();
              }),
              FailureNumber::kDiskFull);
    // The failure leaves the appender without an open file, so nothing can be written behind the
    // line taken back.
    EXPECT_EQ(FailureOf([&] { appender.WriteLine("T"); }), FailureNumber::kBadFileNameOrNumber);
    EXPECT_EQ(ReadBytes("file_id.diz"), row.before);
  }
}

TEST_F(KernelFailureTest, NoRoomInTheDirectoryForANewFile) {
  // A tmpfs of its own, the test working inside it.
  Tmpfs disk("disk", "size=64k,nr_inodes=8");
  if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
  std::filesystem::current_path(disk.Path());
  // Empty files use up inodes, not blocks. The root directory holds one of the eight, so open
  // fails after at most seven files and ends the loop.
  for (int i = 0;; ++i) {
    const int fd = open(std::to_string(i).c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd < 0) break;
    close(fd);
  }
  LineAppender appender;
  // Lack of room met while creating the entry is reported as kTooManyFiles, whereas a write to a
  // full disk gives kDiskFull.
  EXPECT_EQ(FailureOf([&] { appender.Open("file_id.diz"); }), FailureNumber::kTooManyFiles);
  EXPECT_FALSE(std::filesystem::exists("FILE_ID.DIZ"));
}

TEST_F(KernelFailureTest, ReadOnlyFileSystem) {
  // A tmpfs of its own, the test working inside it.
  Tmpfs disk("disk", "size=64k");
  if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
  std::filesystem::current_path(disk.Path());
  WriteBytes("file_id.diz", "abc\r\n\x1a");
  ASSERT_TRUE(disk.MakeReadOnly());
  EXPECT_EQ(ReadAllLines("file_id.diz"), std::vector<std::string>{"abc"});
  LineAppender appender;
  // A read-only file system gives kPermissionDenied, unlike missing permission bits, which give
  // kPathFileAccessError. The second Open also shows that a refused one leaves the appender
  // usable.
  EXPECT_EQ(FailureOf([&] { appender.Open("file_id.diz"); }), FailureNumber::kPermissionDenied);
  EXPECT_EQ(FailureOf([&] { appender.Open("new.diz"); }), FailureNumber::kPermissionDenied);
  EXPECT_EQ(ReadBytes("file_id.diz"), "abc\r\n\x1a");
  EXPECT_FALSE(std::filesystem::exists("NEW.DIZ"));
}

TEST_F(KernelFailureTest, PermissionBitsForAnUnprivilegedUser) {
  const std::string before = "abc\r\ndef";
  // Each mode gives owner and others the same rights, so a row means the same whether the child
  // runs as the file's owner or as nobody. A write-only file is refused for appending too, because
  // the appender has to read the end of the file to find where its text stops.
  const struct {
    const char* title;
    mode_t file_mode;  // 0: no file_id.diz, in a directory without write access
    bool append;
    std::optional<FailureNumber> failure;
  } table[] = {
      {"read-only file is read in full", 0444, false, kNoFailure},
      {"read-only file for appending", 0444, true, FailureNumber::kPathFileAccessError},
      {"write-only file for reading", 0222, false, FailureNumber::kPathFileAccessError},
      {"write-only file for appending", 0222, true, FailureNumber::kPathFileAccessError},
      {"new file in a read-only directory", 0, true, FailureNumber::kPathFileAccessError},
  };
  // Root ignores permission bits, so the check runs as nobody then.
  const bool as_nobody = geteuid() == 0;
  if (const std::string why = WhyRefused(kBecomeNobody); as_nobody && !why.empty()) {
    GTEST_SKIP() << why;
  }
  std::filesystem::permissions(Dir(), std::filesystem::perms(0755));
  for (const auto& row : table) {
    SCOPED_TRACE(row.title);
    std::filesystem::remove_all("file_id.diz");
    if (row.file_mode != 0) {
      WriteBytes("file_id.diz", before);
      chmod("file_id.diz", row.file_mode);
    } else {
      chmod(".", 0555);
    }
    const std::optional<FailureNumber> failure = FailureInChild([&] {
      if (as_nobody && BecomeNobody() != 0) throw std::runtime_error("cannot become nobody");
      if (row.append) {
        AppendLine("file_id.diz", "T");
      } else if (ReadAllLines("file_id.diz") != std::vector<std::string>{"abc", "def"}) {
        throw std::runtime_error("lines differ");
      }
    });
    chmod(".", 0755);
    EXPECT_EQ(failure, row.failure);
    if (row.file_mode != 0) {
      // A file of mode 0222 cannot be read back by an ordinary owner, so the mode is widened
      // before the bytes are compared.
      chmod("file_id.diz", 0644);
      EXPECT_EQ(ReadBytes("file_id.diz"), before);
    } else {
      EXPECT_FALSE(std::filesystem::exists("FILE_ID.DIZ"));
    }
  }
}

TEST_F(KernelFailureTest, DirectoryThatCanBeSearchedButNotListed) {
  // A second user is needed even when the test does not run as root: mode 0711 takes listing away
  // from others, while the owner keeps it.
  if (const std::string why = WhyRefused(kBecomeNobody); !why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* entry;
    std::optional<FailureNumber> reader_failure;
    std::optional<FailureNumber> appender_failure;
  } table[] = {
      {"file_id.diz", kNoFailure, kNoFailure},
      {"FILE_ID.DIZ", kNoFailure, kNoFailure},
      // Without a listing only the two spellings can be found; a new file cannot be made here.
      {"File_Id.Diz", FailureNumber::kFileNotFound, FailureNumber::kPathFileAccessError},
  };
  std::filesystem::permissions(Dir(), std::filesystem::perms(0755));
  for (const auto& row : table) {
    SCOPED_TRACE(row.entry);
    std::filesystem::create_directory("locked");
    WriteBytes(std::string("locked/") + row.entry, "abc\r\n");
    // Mode 0666 lets nobody write to a file that another user owns, so the directory's rights
    // alone decide the outcome.
    chmod((std::string("locked/") + row.entry).c_str(), 0666);
    // For others 0711 leaves just the search bit: a known name can be opened, but names cannot be
    // listed and no new entry can be made.
    chmod("locked", 0711);
    const auto as_nobody = [](const std::function<void()>& body) {
      return FailureInChild([&] {
        if (BecomeNobody() != 0 || chdir("locked") != 0) {
          throw std::runtime_error("cannot become nobody in the directory");
        }
        body();
      });
    };
    EXPECT_EQ(as_nobody([] {
                if (ReadAllLines("file_id.diz") != std::vector<std::string>{"abc"}) {
                  throw std::runtime_error("lines differ");
                }
              }),
              row.reader_failure);
    EXPECT_EQ(as_nobody([] { AppendLine("file_id.diz", "T"); }), row.appender_failure);
    EXPECT_EQ(ReadBytes(std::string("locked/") + row.entry),
              row.appender_failure == kNoFailure ? "abc\r\nT\r\n" : "abc\r\n");
    std::filesystem::remove_all("locked");
  }
}

TEST_F(KernelFailureTest, NoFreeFileHandle) {
  WriteBytes("file_id.diz", "abc\r\n\x1a");
  const struct {
    const char* title;
    std::function<void()> open;
  } table[] = {
      {"reader", [] { LineReader().Open("file_id.diz"); }},
      {"appender", [] { LineAppender().Open("file_id.diz"); }},
      {"appender creating a file", [] { LineAppender().Open("new.diz"); }},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.title);
    const std::optional<FailureNumber> failure = FailureInChild([&] {
      // New descriptors can then only be 0 to 15. The loop below takes every free one and leaves
      // it open; they go when the child ends, and the test process keeps its own limit.
      const rlimit handles{16, 16};
      setrlimit(RLIMIT_NOFILE, &handles);
      while (open("/dev/null", O_RDONLY) >= 0) {
      }
      row.open();
    });
    EXPECT_EQ(failure, FailureNumber::kTooManyFiles);
    EXPECT_EQ(ReadBytes("file_id.diz"), "abc\r\n\x1a");
    EXPECT_FALSE(std::filesystem::exists("NEW.DIZ"));
  }
}

}  // namespace
