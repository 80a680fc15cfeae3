#include "tag/replacement.h"

#include "base/failure.h"
#include "tag/item_steps.h"

namespace {

constexpr char kFreshPrefix[] = ".kelvo-tag.";

}  // namespace

Replacement::Replacement(const OsDirectory& directory, std::string name, std::string noun)
    : directory_(directory), name_(std::move(name)), noun_(std::move(noun)) {}

Replacement::~Replacement() { Discard(); }

void Replacement::Create() {
  fresh_name_ = kFreshPrefix;
  file_ = OsFile::CreateInDirectory(directory_, fresh_name_);
}

void Replacement::Discard() noexcept {
  if (!file_.IsOpen()) return;
  try {
    if (file_.IsNamedIn(directory_, fresh_name_)) directory_.RemoveQuietly(fresh_name_);
  } catch (const Failure&) {
    // The name is left where it cannot be told to be ours.
  }
  file_.CloseQuietly();
}

void Replacement::Prepare(const OsFile& original, const FileStatus& original_status,
                          bool keep_dates) {
  file_.SetOwnersAndMode(original, original_status.owner, original_status.group,
                         original_status.mode);
  if (keep_dates) file_.SetModificationTime(original_status.modified_ns);
  if (file_.Status().mode != original_status.mode) {
    throw ItemFailure("cannot keep the mode of the " + noun_);
  }
}

void Replacement::Sync() { file_.Sync(); }

void Replacement::PutInPlace(OsFile& original, const FileStatus& original_status) {
  const FileStatus made = file_.Status();
  if (!original.Status().Unchanged(original_status)) {
    throw ItemFailure(noun_ + " changed while being tagged");
  }
  try {
    directory_.Exchange(fresh_name_, name_);
  } catch (const Failure& failure) {
    if (failure.Number() != FailureNumber::kIllegalFunctionCall) throw;
    // A file system that cannot exchange names: the new file is renamed over the item, which was
    // looked at last just now.
    if (!directory_.MoveOver(fresh_name_, file_, name_, original)) {
      throw ItemFailure(noun_ + " changed while being tagged");
    }
    file_.CloseQuietly();
    return;
  }
  const std::optional<FileStatus> at_name = directory_.EntryStatus(name_);
  if (!at_name || !at_name->SameFile(made)) {
    // The fresh name did not lead to the new file when the names were exchanged: another
    // program had put something there. The exchange is undone.
    directory_.Exchange(fresh_name_, name_);
    throw ItemFailure(noun_ + " changed while being tagged");
  }
  // The item's name leads to the new file. The original's name is removed only while it still
  // leads to the original.
  if (const std::optional<FileStatus> at_fresh = directory_.EntryStatus(fresh_name_);
      at_fresh && at_fresh->SameFile(original_status)) {
    directory_.Remove(fresh_name_);
  }
  file_.CloseQuietly();
}
