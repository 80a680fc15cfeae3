// ReplacementBatch: the new files of several items, put in their places together, so that the
// items share the waits for the disk. Every new file is put on disk, then each takes its item's
// place, then the directories are put on disk: for several items on one file system by one sync
// of the file system each time, shared with other threads' batches (which puts every file and
// directory of it on disk), else by a sync of each file and of each directory that changed. Each
// item's outcome is its own: a step that fails for an item fails it, and it stays as it was (or,
// when only the last sync failed, is in place but reported failed with the reason).
#ifndef KELVO_TAG_REPLACEMENT_BATCH_H_
#define KELVO_TAG_REPLACEMENT_BATCH_H_

#include <cstddef>
#include <memory>
#include <vector>

#include "tag/file_system_sync.h"
#include "tag/item.h"
#include "tag/item_steps.h"
#include "tag/replacement.h"

class ReplacementBatch {
 public:
  // The replacement, prepared, of the item whose outcome is outcomes[slot] in Commit.
  void Add(std::size_t slot, std::unique_ptr<Replacement> replacement, ItemFile original);
  // file_systems: where the syncs of file systems are shared with other threads.
  void Commit(std::vector<Outcome>& outcomes, FileSystemSync& file_systems);

 private:
  struct Entry {
    std::size_t slot;
    std::unique_ptr<Replacement> replacement;
    ItemFile original;
  };
  std::vector<Entry> entries_;
};

#endif  // KELVO_TAG_REPLACEMENT_BATCH_H_
