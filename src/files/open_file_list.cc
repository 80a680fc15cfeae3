/*
 * Keeps the open files in a plain vector in which one path may stand several times, once for each
 * reader; Add records without checking, so Check has to come first.
 */
#include "files/open_file_list.h"

#include <algorithm>
#include <new>

#include "base/failure.h"
#include "files/entry_match.h"
#include "files/start_up.h"

std::string OpenFileList::PathOf(std::string_view entry) {
  if (directory_.empty()) {
    directory_ = CurrentDirectory();
    // The root directory "/" already ends in a separator and gets no second one.
    if (directory_.empty() || directory_.back() != '/') directory_ += '/';
  }
  std::string path = directory_;
  path += entry;
  return path;
}

void OpenFileList::Check(const std::string& path, Use use) const {
  for (const Entry& entry : entries_) {
    if ((use == Use::kAppending || entry.use == Use::kAppending) &&
        EqualIgnoringCase(entry.path, path)) {
      throw Failure(FailureNumber::kFileAlreadyOpen);
    }
  }
}

void OpenFileList::Add(const std::string& path, Use use) {
  try {
    entries_.push_back({path, use});
  } catch (const std::bad_alloc&) {
    throw Failure(FailureNumber::kOutOfMemory);
  }
}

void OpenFileList::Remove(const std::string& path, Use use) noexcept {
  // Letter case counts here, unlike in Check, so the path must be the very one added.
  const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
    return entry.use == use && entry.path == path;
  });
  if (found != entries_.end()) entries_.erase(found);
}
