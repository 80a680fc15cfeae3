// A directory item: the description file is copied into a Replacement beside it and the tag line
// appended to the copy, which the batch puts in its place.
#include <memory>

#include "tag/item_steps.h"
#include "tag/replacement.h"
#include "tag/replacement_batch.h"

// The checks run from cheap to costly, and an untaggable, already tagged or dry-run item returns
// before anything is written.
Outcome TagDirectoryItem(Item& item, const TagSettings& settings, ItemStep& step,
                         ReplacementBatch& batch, std::size_t slot) {
  Outcome outcome;
  if (item.name.empty()) {
    outcome.result = Outcome::Result::kNoDescription;
    return outcome;
  }
  const std::string noun = "description file";
  ItemFile description = OpenItemFile(item.directory, item.name, noun, settings, step);
  // Checked before the file is read through; exactly 16 MiB still passes.
  if (description.status.size > TagSettings::kSizeLimit) {
    throw ItemFailure(noun + " is larger than 16 MiB");
  }
  // EndsWithTagLine stands first so that it runs even with --again: it also raises when kelvo
  // could not read the description.
  if (EndsWithTagLine(description.file, settings, step) && !settings.again) {
    outcome.result = Outcome::Result::kAlreadyTagged;
    return outcome;
  }
  if (settings.dry_run) {
    outcome.result = Outcome::Result::kWouldBeTagged;
    return outcome;
  }
  auto replacement = std::make_unique<Replacement>(item.directory, item.name, noun);
  step.doing = "cannot write beside the " + noun;
  replacement->Create();
  description.file.CopyTo(replacement->File(), 0, 0, description.status.size);
  // A write during the copy could be missing from the copy, and replacing the original would then
  // lose it.
  if (!description.file.Status().Unchanged(description.status)) {
    throw ItemFailure(noun + " changed while being read");
  }
  AppendTagLine(replacement->File(), settings);
  step.doing = "cannot replace the " + noun;
  replacement->Prepare(description.file, description.status, settings.keep_dates);
  // The batch takes over both files, so neither may be used here afterwards.
  batch.Add(slot, std::move(replacement), std::move(description));
  outcome.result = Outcome::Result::kTagged;
  return outcome;
}
