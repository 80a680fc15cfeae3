/*
 * Serves numbered requests, counted per device under mutex_, which is let go only while a thread
 * waits or syncs.
 */
#include "tag/file_system_sync.h"

void FileSystemSync::Sync(const OsDirectory& directory) {
  const std::uint64_t device = directory.Status().device;
  std::unique_lock lock(mutex_);
  // Stays valid while unlocked, as a std::map does not move its elements.
  Rounds& rounds = devices_[device];
  const std::uint64_t ticket = ++rounds.asked;
  while (rounds.done < ticket) {
    if (rounds.running) {
      ended_.wait(lock);
      continue;
    }
    // This thread makes the next sync, for every ticket handed out so far.
    rounds.running = true;
    // With tickets 1 to 3 out this is 3; a ticket 4 taken during the sync needs another round.
    const std::uint64_t covers = rounds.asked;
    std::optional<Failure> failure;
    lock.unlock();
    try {
      directory.SyncFileSystem();
    } catch (const Failure& caught) {
      failure = caught;
    }
    lock.lock();
    rounds.running = false;
    if (failure) {
      rounds.failed_from = rounds.done;
      rounds.failed_to = covers;
      rounds.failure = failure;
    }
    rounds.done = covers;
    ended_.notify_all();
  }
  if (rounds.failure && ticket > rounds.failed_from && ticket <= rounds.failed_to) {
    throw *rounds.failure;
  }
}
