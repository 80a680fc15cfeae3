// TagItem: tags one item of the walk, a directory's description file or the description entry of
// a ZIP archive, exactly as kelvo would tag that file, and says how that ended.
//
// What is read goes through kelvo's own line files: a description that kelvo could not read
// (a line too long, say) is refused with kelvo's failure, the append point and "already tagged"
// are the files layer's, and the tag line is appended by its LineAppender. The tree is changed
// only by a Replacement: a complete, synced new file beside the item that takes the item's place
// while the item is still the file that was read; the replacements of several items are put in
// place as one ReplacementBatch, so that they share the waits for the disk. Every failure leaves
// the item as it was and gives the reason.
#ifndef KELVO_TAG_ITEM_TAGGER_H_
#define KELVO_TAG_ITEM_TAGGER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "files/os_directory.h"
#include "tag/item.h"

struct TagSettings {
  // Description files larger than this are refused, in a directory and in an archive alike.
  static constexpr std::uint64_t kSizeLimit = 16 * 1024 * 1024;

  std::string tag_line;
  bool again = false;
  bool dry_run = false;
  bool keep_dates = false;
  // Where an archive's description is unpacked to be tagged; when it cannot be opened, not open
  // and scratch_failure says why.
  OsDirectory scratch;
  std::string scratch_failure;
};

class ReplacementBatch;

// Tags item up to the new file that takes its place, which goes into batch as slot; the item's
// outcome is final once batch is committed.
Outcome TagItem(Item& item, const TagSettings& settings, ReplacementBatch& batch, std::size_t slot);

#endif  // KELVO_TAG_ITEM_TAGGER_H_
