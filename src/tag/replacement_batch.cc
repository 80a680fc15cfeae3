#include "tag/replacement_batch.h"

#include <set>
#include <utility>

#include "base/failure.h"
#include "tag/failure_words.h"

namespace {

// Runs step for one item; a failure ends that item with the reason.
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

void ReplacementBatch::Commit(std::vector<Outcome>& outcomes, FileSystemSync& file_systems) {
  // Several new files on one file system are put on disk by one sync of the file system before
  // they take their places and one after; else each file and each directory is synced itself.
  bool one_file_system = entries_.size() > 1 && OsDirectory::CanSyncFileSystem();
  for (const Entry& entry : entries_) {
    one_file_system &= entry.original.status.device == entries_.front().original.status.device;
  }
  const auto doing = [](const Entry* entry, const char* what) {
    return what + entry->replacement->Noun();
  };
  // Syncs the file system for entries; on a failure each of them fails with it.
  const auto sync_file_system = [&](std::vector<Entry*>& entries, const char* what) {
    if (entries.empty()) return;
    try {
      file_systems.Sync(entries.front()->replacement->Directory());
    } catch (const Failure& failure) {
      for (Entry* entry : entries) {
        outcomes[entry->slot] = {Outcome::Result::kFailed,
                                 doing(entry, what) + ": " + FailureWords(failure)};
      }
      entries.clear();
    }
  };

  std::vector<Entry*> synced;
  for (Entry& entry : entries_) entry.replacement->StartSync();
  for (Entry& entry : entries_) {
    if (one_file_system || Try(outcomes[entry.slot], doing(&entry, "cannot write beside the "),
                               [&] { entry.replacement->Sync(); })) {
      synced.push_back(&entry);
    }
  }
  if (one_file_system) sync_file_system(synced, "cannot write beside the ");

  std::vector<Entry*> placed;
  for (Entry* entry : synced) {
    if (Try(outcomes[entry->slot], doing(entry, "cannot replace the "), [&] {
          entry->replacement->PutInPlace(entry->original.file, entry->original.status);
        })) {
      placed.push_back(entry);
    }
  }
  if (one_file_system) {
    sync_file_system(placed, "cannot replace the ");
  } else {
    std::set<std::pair<std::uint64_t, std::uint64_t>> directories;
    for (Entry* entry : placed) {
      Try(outcomes[entry->slot], doing(entry, "cannot replace the "), [&] {
        const OsDirectory& directory = entry->replacement->Directory();
        const FileStatus status = directory.Status();
        if (!directories.contains({status.device, status.inode})) {
          directory.Sync();
          directories.insert({status.device, status.inode});
        }
      });
    }
  }
  entries_.clear();
}
