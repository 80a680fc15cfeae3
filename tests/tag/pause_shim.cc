// Preloaded into kelvo-tag by the safety tests: holds the run once at a chosen call, so that a
// test changes the tree at exactly that point of an item. KELVO_PAUSE names the point:
//   "stat:NAME"  the first look (fstatat) at an entry named NAME: a worker begins that item;
//   "sync:TEXT"  the first sync (fsync, or sync_file_range to start one) of a file whose path
//                holds TEXT: a new file is complete.
// There the shim writes a byte to the FIFO $KELVO_PAUSE_FIFO.paused and waits for a byte from
// $KELVO_PAUSE_FIFO.resume; then the call goes on as it would have.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<bool> paused{false};

void PauseIf(const char* kind, const std::string& subject, bool whole) {
  const char* const point = std::getenv("KELVO_PAUSE");
  const char* const fifo = std::getenv("KELVO_PAUSE_FIFO");
  if (point == nullptr || fifo == nullptr || paused.load()) return;
  const std::string wanted(point);
  const std::string prefix = std::string(kind) + ":";
  if (!wanted.starts_with(prefix)) return;
  const std::string text = wanted.substr(prefix.size());
  if (whole ? subject != text : subject.find(text) == std::string::npos) return;
  if (paused.exchange(true)) return;
  const int out = open((std::string(fifo) + ".paused").c_str(), O_WRONLY);
  if (out >= 0) {
    (void)!write(out, "p", 1);
    close(out);
  }
  const int in = open((std::string(fifo) + ".resume").c_str(), O_RDONLY);
  if (in >= 0) {
    char byte;
    (void)!read(in, &byte, 1);
    close(in);
  }
}

using StatAt = int (*)(int, const char*, struct stat*, int);
using Sync = int (*)(int);
using SyncRange = int (*)(int, off64_t, off64_t, unsigned int);

void PauseAtSyncOf(int fd) {
  char path[4096] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  if (readlink(link.c_str(), path, sizeof path - 1) > 0) PauseIf("sync", path, false);
}

}  // namespace

extern "C" int fstatat(int fd, const char* path, struct stat* status, int flags) {
  static const auto real = reinterpret_cast<StatAt>(dlsym(RTLD_NEXT, "fstatat"));
  PauseIf("stat", path, true);
  return real(fd, path, status, flags);
}

extern "C" int fsync(int fd) {
  static const auto real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fsync"));
  PauseAtSyncOf(fd);
  return real(fd);
}

extern "C" int sync_file_range(int fd, off64_t offset, off64_t length, unsigned int flags) {
  static const auto real = reinterpret_cast<SyncRange>(dlsym(RTLD_NEXT, "sync_file_range"));
  PauseAtSyncOf(fd);
  return real(fd, offset, length, flags);
}
