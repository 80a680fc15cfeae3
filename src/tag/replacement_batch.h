// ReplacementBatch: the new files of several items, put in their places together, so that the
// items share the waits for the disk: every new file's writing is started, then each is synced,
// then each takes its item's place,
// then each directory that changed is synced once. Each item's outcome is its own: a step that
// fails for one item fails that item alone, which stays as it was (or, when only the sync of its
// directory failed, is in place but reported failed with the reason).
#ifndef KELVO_TAG_REPLACEMENT_BATCH_H_
#define KELVO_TAG_REPLACEMENT_BATCH_H_

#include <cstddef>
#include <memory>
#include <vector>

#include "tag/item.h"
#include "tag/item_steps.h"
#include "tag/replacement.h"

class ReplacementBatch {
 public:
  // The replacement, prepared, of the item whose outcome is outcomes[slot] in Commit.
  void Add(std::size_t slot, std::unique_ptr<Replacement> replacement, ItemFile original);
  void Commit(std::vector<Outcome>& outcomes);

 private:
  struct Entry {
    std::size_t slot;
    std::unique_ptr<Replacement> replacement;
    ItemFile original;
  };
  std::vector<Entry> entries_;
};

#endif  // KELVO_TAG_REPLACEMENT_BATCH_H_
