// FileSystemSync: syncs of a file system shared by the threads that need them. A thread that asks
// for a sync is served by the first sync of that file system that starts after it asked, whoever
// makes it: while one sync runs, the threads asking meanwhile wait for it and then one of them
// makes the next for all of them. So the file system is synced once for all the work that piled
// up during the last sync, however many threads wait. A failed sync fails everyone it served.
#ifndef KELVO_TAG_FILE_SYSTEM_SYNC_H_
#define KELVO_TAG_FILE_SYSTEM_SYNC_H_

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "base/failure.h"
#include "files/os_directory.h"

class FileSystemSync {
 public:
  // Returns once a sync of the file system that holds directory has started and ended after the
  // call began; throws that sync's failure.
  void Sync(const OsDirectory& directory);

 private:
  struct Rounds {
    std::uint64_t asked = 0;  // tickets handed out
    std::uint64_t done = 0;   // every ticket up to this one is served
    bool running = false;
    std::uint64_t failed_from =
        0;  // the tickets of the last failed round: (failed_from, failed_to]
    std::uint64_t failed_to = 0;
    std::optional<Failure> failure;
  };

  std::mutex mutex_;
  std::condition_variable ended_;
  std::map<std::uint64_t, Rounds> devices_;
};

#endif  // KELVO_TAG_FILE_SYSTEM_SYNC_H_
