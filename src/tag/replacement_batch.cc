#include "tag/replacement_batch.h"

#include <set>
#include <utility>

#include "base/failure.h"

namespace {

// Runs step for one entry; a failure ends that entry's item with the reason.
template <typename Step>
bool Try(Outcome& outcome, const std::string& doing, Step step) {
  try {
    step();
    return true;
  } catch (const ItemFailure& failure) {
    outcome = {Outcome::Result::kFailed, failure.Reason()};
  } catch (const Failure& failure) {
    outcome = {Outcome::Result::kFailed, doing + ": " + FailureWords(failure)};
  }
  return false;
}

}  // namespace

void ReplacementBatch::Add(std::size_t slot, std::unique_ptr<Replacement> replacement,
                           ItemFile original) {
  entries_.push_back({slot, std::move(replacement), std::move(original)});
}

void ReplacementBatch::Commit(std::vector<Outcome>& outcomes) {
  for (Entry& entry : entries_) entry.replacement->StartSync();
  std::vector<Entry*> synced;
  for (Entry& entry : entries_) {
    if (Try(outcomes[entry.slot], "cannot write beside the " + entry.replacement->Noun(),
            [&] { entry.replacement->Sync(); })) {
      synced.push_back(&entry);
    }
  }
  std::vector<Entry*> placed;
  for (Entry* entry : synced) {
    if (Try(outcomes[entry->slot], "cannot replace the " + entry->replacement->Noun(), [&] {
          entry->replacement->PutInPlace(entry->original.file, entry->original.status);
        })) {
      placed.push_back(entry);
    }
  }
  std::set<std::pair<std::uint64_t, std::uint64_t>> directories;
  for (Entry* entry : placed) {
    Try(outcomes[entry->slot], "cannot replace the " + entry->replacement->Noun(), [&] {
      const OsDirectory& directory = entry->replacement->Directory();
      const FileStatus status = directory.Status();
      if (!directories.contains({status.device, status.inode})) {
        directory.Sync();
        directories.insert({status.device, status.inode});
      }
    });
  }
  entries_.clear();
}
