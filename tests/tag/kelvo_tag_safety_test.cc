// kelvo-tag run as root over a tree that others can write to, with the hazards made real: a
// directory swapped for a link after the walk opened it and a new file swapped for a link to a
// root-only file, each at an exact point of the run (a preloaded shim holds the run there); an
// unprivileged process racing a run over many items; a default access list over the directory;
// set-user-ID and set-group-ID files of another user. After each: every file outside the tree is
// as it was, and every item is exactly tagged or unchanged, with its mode and owners.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/scratch_dir.h"
#include "support/tag_tree.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;  // nobody
constexpr gid_t kOtherGroup = 65534;
const std::string kSecret = "root:secret:0:0\n";

struct Owners {
  std::uint32_t mode;
  uid_t owner;
  gid_t group;
};

Owners OwnersOf(const fs::path& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return {0, 0, 0};
  return {status.st_mode & 07777, status.st_uid, status.st_gid};
}

bool operator==(const Owners& a, const Owners& b) {
  return a.mode == b.mode && a.owner == b.owner && a.group == b.group;
}

void PrintTo(const Owners& owners, std::ostream* out) {
  *out << std::oct << owners.mode << std::dec << " " << owners.owner << ":" << owners.group;
}

void SetOwners(const fs::path& path, std::uint32_t mode, uid_t owner, gid_t group) {
  ASSERT_EQ(lchown(path.c_str(), owner, group), 0);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// Runs body in a child process as the unprivileged user.
int AsOtherUser(const std::function<int()>& body) {
  ChildProcess child([&] {
    if (setgid(kOtherGroup) != 0 || setuid(kOtherUser) != 0) return 125;
    return body();
  });
  return child.Wait();
}

// Moves the new file `name` of kelvo-tag aside and puts a link to target in its place; gives
// whether it did.
bool SwapNewFile(const fs::path& directory, const std::string& name, const fs::path& target) {
  const fs::path path = directory / name;
  struct stat status;
  if (!name.starts_with(".kelvo-tag.") || lstat(path.c_str(), &status) != 0 ||
      !S_ISREG(status.st_mode)) {
    return false;
  }
  return rename(path.c_str(), (directory / ("aside" + name)).c_str()) == 0 &&
         symlink(target.c_str(), path.c_str()) == 0;
}

// SwapNewFile on every new file of kelvo-tag in directory; gives how many it swapped.
int SwapNewFiles(const fs::path& directory, const fs::path& target) {
  int swapped = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    swapped += SwapNewFile(directory, entry.path().filename().string(), target) ? 1 : 0;
  }
  return swapped;
}

class KelvoTagSafety : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the hazards of a run as root need root";
    root_ = scratch_.Path();
    fs::permissions(root_, fs::perms(0755));
    up_ = root_ / "up";
    out_ = root_ / "outside";
    tool_.config = root_ / "kelvo.cnf";
    WriteBytes(tool_.config, kTag);
    fs::create_directories(up_);
    // The files outside the tree: a root-only file and a directory beside the tree.
    secret_ = root_ / "secret";
    WriteBytes(secret_, kSecret);
    fs::permissions(secret_, fs::perms(0600));
    WriteBytes(out_ / "File_Id.Diz", "outside\r\n");
    MakeZip(out_ / "pack.zip", {{"FILE_ID.DIZ", "outside pack\r\n"}});
  }

  // Every byte and mode outside the tree, the root-only file's owners included.
  void ExpectOutsideUnchanged(const std::map<std::string, std::string>& outside) {
    EXPECT_TRUE(SameTree(Snapshot(out_), outside));
    EXPECT_EQ(ReadBytes(secret_), kSecret);
    EXPECT_EQ(OwnersOf(secret_), (Owners{0600, 0, 0}));
  }

  ScratchDir scratch_;
  fs::path root_, up_, out_, secret_;
  TagTool tool_;
};

// Each row changes the tree while the run is held at one point of an item, then lets it go on.
TEST_F(KelvoTagSafety, KeepsOutsideFilesWhenTheTreeChangesMidRun) {
  struct Row {
    const char* title;
    std::function<void()> setup;         // what the row makes of the common tree
    std::string point;                   // where the run is held
    std::function<void()> change;        // what is done to the tree meanwhile
    std::string output;                  // the run's lines
    std::vector<std::string> tagged;     // descriptions ("dir/name") or archives tagged
    std::vector<std::string> unchanged;  // descriptions or archives left as they were
  };
  const Row rows[] = {
      {"a directory swapped for a link to an outside directory after the walk",
       [] {},
       "stat:File_Id.Diz",
       [&] {
         fs::rename(up_ / "b", up_ / "b.orig");
         fs::create_directory_symlink("../outside", up_ / "b");
       },
       "up/a: tagged\nup/b: tagged\nup/b/pack.zip: tagged\n",
       {"a/FILE_ID.DIZ", "b.orig/File_Id.Diz", "b.orig/pack.zip"},
       {}},
      {"the new description file swapped for a link to a root-only file by another user",
       [] {},
       "sync:.kelvo-tag.",
       [&] { EXPECT_EQ(AsOtherUser([&] { return SwapNewFiles(up_ / "a", secret_); }), 1); },
       "up/a: failed: description file changed while being tagged\nup/b: tagged\n"
       "up/b/pack.zip: tagged\n",
       {"b/File_Id.Diz", "b/pack.zip"},
       {"a/FILE_ID.DIZ"}},
      {"the new archive swapped for a link to a root-only file by another user",
       [&] {
         fs::remove_all(up_ / "a");
         fs::remove(up_ / "b" / "File_Id.Diz");
       },
       "sync:.kelvo-tag.",
       [&] { EXPECT_EQ(AsOtherUser([&] { return SwapNewFiles(up_ / "b", secret_); }), 1); },
       "up/b/pack.zip: failed: archive changed while being tagged\n",
       {},
       {"b/pack.zip"}},
  };
  const auto outside = Snapshot(out_);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    fs::remove_all(up_);
    WriteBytes(up_ / "a" / "FILE_ID.DIZ", "a\r\n");
    WriteBytes(up_ / "b" / "File_Id.Diz", "b\r\n");
    MakeZip(up_ / "b" / "pack.zip", {{"FILE_ID.DIZ", "pack\r\n"}, {"x.txt", "x"}});
    for (const fs::path& directory : {up_, up_ / "a", up_ / "b"}) {
      fs::permissions(directory, fs::perms(0777));
    }
    row.setup();
    const auto before = Snapshot(up_);
    PausedRun run(PAUSE_SHIM, root_, {"-c", tool_.config.string(), "-j", "1", "up"}, row.point,
                  root_ / "pause");
    ASSERT_TRUE(run.WaitForPause());
    row.change();
    run.Resume();
    const ProgramResult result = run.Finish();
    EXPECT_EQ(result.output, row.output);
    ExpectOutsideUnchanged(outside);
    const fs::path now = fs::is_symlink(up_ / "b") ? up_ / "b.orig" : up_ / "b";
    const auto text = [&](const std::string& item) {
      const fs::path path = up_ / item;
      const fs::path here = fs::is_symlink(up_ / "b") && item.starts_with("b")
                                ? now / fs::path(item).filename()
                                : path;
      EXPECT_FALSE(fs::is_symlink(here)) << item;
      return item.ends_with(".zip") ? EntryBytes(here, "FILE_ID.DIZ") : ReadBytes(here);
    };
    for (const std::string& item : row.tagged) {
      const std::string original = item.ends_with(".zip") ? "pack\r\n" : item.substr(0, 1) + "\r\n";
      EXPECT_EQ(text(item), original + kTag) << item;
    }
    for (const std::string& item : row.unchanged) {
      EXPECT_TRUE(Snapshot(up_)[item] == before.at(item)) << item;
    }
  }
}

// An unprivileged user races a run as root over many items: each new file that appears is
// renamed aside and a link to a root-only file put in its place. Whatever the race gives, the
// root-only file is untouched and every item is exactly tagged or exactly as it was.
TEST_F(KelvoTagSafety, AnotherUserRacingTheRunChangesNothingOutside) {
  constexpr int kItems = 60;
  std::vector<fs::path> directories;
  for (int i = 0; i < kItems; ++i) {
    const fs::path directory = up_ / ("d" + std::to_string(100 + i));
    WriteBytes(directory / "FILE_ID.DIZ", "dir " + std::to_string(i) + "\r\n");
    MakeZip(directory / "p.zip", {{"FILE_ID.DIZ", "zip " + std::to_string(i) + "\r\n"}});
    SetOwners(directory, 0777, kOtherUser, kOtherGroup);
    directories.push_back(directory);
  }
  const auto outside = Snapshot(out_);
  // The racer watches every directory for new names and swaps each at once.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  ChildProcess racer([&] {
    close(ready[0]);
    if (setgid(kOtherGroup) != 0 || setuid(kOtherUser) != 0) return 125;
    const int watch = inotify_init1(IN_CLOEXEC);
    std::map<int, fs::path> watched;
    for (const fs::path& directory : directories) {
      watched[inotify_add_watch(watch, directory.c_str(), IN_CREATE)] = directory;
    }
    (void)!write(ready[1], "r", 1);
    close(ready[1]);
    alignas(inotify_event) char events[8192];
    for (;;) {
      const ssize_t got = read(watch, events, sizeof events);
      if (got <= 0) return 0;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->len > 0) SwapNewFile(watched[event->wd], event->name, secret_);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  });
  close(ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  const ProgramResult result = tool_.Tag(root_, {"up"}, {"-j", "8"});
  racer.Kill();

  ExpectOutsideUnchanged(outside);
  const std::vector<std::string> lines = Lines(result.output);
  ASSERT_EQ(lines.size(), 2u * kItems);
  for (int i = 0; i < kItems; ++i) {
    SCOPED_TRACE(i);
    const fs::path directory = directories[static_cast<std::size_t>(i)];
    const std::string n = std::to_string(i);
    const fs::path description = directory / "FILE_ID.DIZ";
    ASSERT_FALSE(fs::is_symlink(description));
    ASSERT_FALSE(fs::is_symlink(directory / "p.zip"));
    const std::string text = ReadBytes(description);
    EXPECT_TRUE(text == "dir " + n + "\r\n" || text == "dir " + n + "\r\n" + kTag) << text;
    const std::string entry = EntryBytes(directory / "p.zip", "FILE_ID.DIZ");
    EXPECT_TRUE(entry == "zip " + n + "\r\n" || entry == "zip " + n + "\r\n" + kTag) << entry;
    EXPECT_EQ(OwnersOf(description), (Owners{0644, 0, 0}));
  }
}

// The new file's mode is exactly the original's, however the directory would have it: a default
// access list cannot widen it, and set-user-ID and set-group-ID bits of another user's files stay
// with their owners.
TEST_F(KelvoTagSafety, KeepsModesAndOwnersExactly) {
  struct Row {
    const char* title;
    std::string item;  // a description file or an archive below up
    Owners owners;
  };
  const Row rows[] = {
      {"0600 archive under a default access list", "acl/pack.zip", {0600, 0, 0}},
      {"0600 description file under a default access list", "acl/FILE_ID.DIZ", {0600, 0, 0}},
      {"4755 description file of another user",
       "suid/FILE_ID.DIZ",
       {04755, kOtherUser, kOtherGroup}},
      {"2775 description file of another user",
       "sgid/FILE_ID.DIZ",
       {02775, kOtherUser, kOtherGroup}},
      {"4755 archive of another user", "suid/pack.zip", {04755, kOtherUser, kOtherGroup}},
  };
  for (const Row& row : rows) {
    const fs::path path = up_ / row.item;
    fs::create_directories(path.parent_path());
    if (row.item.ends_with(".zip")) {
      MakeZip(path, {{"FILE_ID.DIZ", "pack\r\n"}});
    } else {
      WriteBytes(path, "text\r\n");
    }
    SetOwners(path, row.owners.mode, row.owners.owner, row.owners.group);
  }
  // Set once the files are there, as over an upload that came before it.
  // u::rw, user nobody rw, g::rw, mask rw, o::r: a file made here would get the named user.
  struct Entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  const std::uint32_t version = 2;
  const Entry entries[] = {{0x01, 6, 0xFFFFFFFF},
                           {0x02, 6, kOtherUser},
                           {0x04, 6, 0xFFFFFFFF},
                           {0x10, 6, 0xFFFFFFFF},
                           {0x20, 4, 0xFFFFFFFF}};
  std::string list(reinterpret_cast<const char*>(&version), sizeof version);
  list.append(reinterpret_cast<const char*>(entries), sizeof entries);
  if (setxattr((up_ / "acl").c_str(), "system.posix_acl_default", list.data(), list.size(), 0) !=
      0) {
    GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
  }
  const ProgramResult result = tool_.Tag(root_, {"up"});
  EXPECT_EQ(result.output,
            "up/acl: tagged\nup/acl/pack.zip: tagged\nup/sgid: tagged\nup/suid: tagged\n"
            "up/suid/pack.zip: tagged\n");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    const fs::path path = up_ / row.item;
    EXPECT_EQ(OwnersOf(path), row.owners);
    char buffer[256];
    EXPECT_LT(getxattr(path.c_str(), "system.posix_acl_access", buffer, sizeof buffer), 0);
    const std::string text =
        row.item.ends_with(".zip") ? EntryBytes(path, "FILE_ID.DIZ") : ReadBytes(path);
    EXPECT_EQ(text, (row.item.ends_with(".zip") ? "pack\r\n" : "text\r\n") + kTag);
  }
}

}  // namespace
