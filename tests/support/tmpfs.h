// Tmpfs: a small tmpfs of the test's own mounted on a directory, so that a full disk, a file
// system without free inodes or a read-only file system is real. Mounting needs root; where the
// tmpfs cannot be mounted, Mounted() is false and WhyNot() says why, for the test to skip with.
// When the Tmpfs ends, a current directory inside it moves to the directory above, and the tmpfs
// is unmounted (lazily, so that a file still open in it cannot keep it mounted).
#ifndef KELVO_TESTS_SUPPORT_TMPFS_H_
#define KELVO_TESTS_SUPPORT_TMPFS_H_

#include <filesystem>
#include <string>

class Tmpfs {
 public:
  // Mounts a tmpfs with the mount options `options` (such as "size=16k,nr_inodes=8") on `at`,
  // which is made when it does not exist.
  Tmpfs(const std::filesystem::path& at, const std::string& options);
  ~Tmpfs();
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& WhyNot() const { return why_not_; }
  const std::filesystem::path& Path() const { return at_; }
  // Remounts the tmpfs read-only, keeping what is in it; false when that fails.
  bool MakeReadOnly() const;

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string why_not_;
};

#endif  // KELVO_TESTS_SUPPORT_TMPFS_H_
