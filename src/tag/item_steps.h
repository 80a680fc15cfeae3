// The steps that the two kinds of item share, and the way an item's failure is named: used by
// the directory and the archive item alone.
#ifndef KELVO_TAG_ITEM_STEPS_H_
#define KELVO_TAG_ITEM_STEPS_H_

#include <cstddef>
#include <string>

#include "base/failure.h"
#include "files/os_directory.h"
#include "files/os_file.h"
#include "tag/failure_words.h"
#include "tag/item.h"
#include "tag/item_tagger.h"

class ReplacementBatch;

// Ends an item with its reason.
class ItemFailure {
 public:
  explicit ItemFailure(std::string reason) : reason_(std::move(reason)) {}
  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};

// The reason of an item that the memory ran out for.
inline constexpr char kOutOfMemory[] = "out of memory";

// What an item is doing, so that a failure of the layers below (which knows only its own
// failure and the system's words) is named in the item's terms: "cannot write beside the
// archive: No space left on device".
struct ItemStep {
  std::string doing;
};

// An item's file, open and checked: a regular file with one name that the process may write,
// locked against other taggers (unless for a dry run) and still under its name.
struct ItemFile {
  OsFile file;
  FileStatus status;
};
// noun: "archive" or "description file".
ItemFile OpenItemFile(const OsDirectory& directory, const std::string& name,
                      const std::string& noun, const TagSettings& settings, ItemStep& step);

// Whether the description in text (its file position anywhere) is already tagged, after
// checking that kelvo could read it; raises what kelvo's reader raises.
bool EndsWithTagLine(OsFile& text, const TagSettings& settings, ItemStep& step);
// Appends the tag line to text as kelvo does.
void AppendTagLine(OsFile& text, const TagSettings& settings);

// Each tags its kind of item up to a prepared Replacement, which it adds to batch as slot.
Outcome TagDirectoryItem(Item& item, const TagSettings& settings, ItemStep& step,
                         ReplacementBatch& batch, std::size_t slot);
Outcome TagArchiveItem(Item& item, const TagSettings& settings, ItemStep& step,
                       ReplacementBatch& batch, std::size_t slot);

#endif  // KELVO_TAG_ITEM_STEPS_H_
