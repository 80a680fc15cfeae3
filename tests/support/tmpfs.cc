/*
 * The constructor mounts and the destructor unmounts; mounted_ is set last, so a failed mount
 * leaves nothing to unmount.
 */
#include "support/tmpfs.h"

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

Tmpfs::Tmpfs(const std::filesystem::path& at, const std::string& options)
    : at_(std::filesystem::absolute(at)) {
  if (geteuid() != 0) {
    why_not_ = "mounting a tmpfs needs root";
    return;
  }
  std::filesystem::create_directories(at_);
  if (mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    why_not_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

Tmpfs::~Tmpfs() {
  if (!mounted_) return;
  std::error_code ignored;
  const std::filesystem::path current = std::filesystem::current_path(ignored);
  // Compares whole path components: with at_ /t/a, a current directory /t/a/b counts as inside,
  // /t/ab does not.
  const auto inside = std::mismatch(at_.begin(), at_.end(), current.begin(), current.end()).first;
  if (inside == at_.end()) std::filesystem::current_path(at_.parent_path(), ignored);
  umount2(at_.c_str(), MNT_DETACH);
}

// MS_REMOUNT alters the existing mount, so source and type can be null.
bool Tmpfs::MakeReadOnly() const {
  return mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}
