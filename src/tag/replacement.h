// Replacement: the new file that takes an item's place, made beside it and put in its place only
// while the item is still the file that was read.
//
// Create makes the file under a fresh name (".kelvo-tag." and random letters) in the item's
// directory, exclusively and never through a link; it is written through its descriptor alone
// and never opened by name. Prepare gives it the original's owner, group, access list and then
// exactly its mode, and the original's modification time when asked; Sync puts it on disk;
// PutInPlace checks that the original is untouched and exchanges the two names in one step.
// Unless the item's name then leads to the new file (another program put something at the fresh
// name meanwhile), the exchange is undone and the item "changed while being tagged". The fresh
// name, which now leads to the original, is removed while it still does. Putting the directory
// on disk is left to the caller, once for all the replacements in it. A Replacement that is not
// put in place, however it ends, removes its fresh name while that still leads to its file.
#ifndef KELVO_TAG_REPLACEMENT_H_
#define KELVO_TAG_REPLACEMENT_H_

#include <string>

#include "files/os_directory.h"
#include "files/os_file.h"

class Replacement {
 public:
  // noun: what the item's file is called in reasons, "archive" or "description file".
  Replacement(const OsDirectory& directory, std::string name, std::string noun);
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement();

  void Create();
  bool IsCreated() const { return file_.IsOpen(); }
  OsFile& File() { return file_; }
  // Removes the new file now, as the destructor would.
  void Discard() noexcept;
  // Its steps, in this order: owners, list, mode and times; the sync; the exchange. A batch of
  // replacements takes each step for all of them before the next, so that the system's waits for
  // the disk are shared.
  void Prepare(const OsFile& original, const FileStatus& original_status, bool keep_dates);
  void StartSync() noexcept { file_.StartSync(); }
  void Sync();
  void PutInPlace(OsFile& original, const FileStatus& original_status);
  const OsDirectory& Directory() const { return directory_; }
  const std::string& Noun() const { return noun_; }

 private:
  const OsDirectory& directory_;
  std::string name_;
  std::string noun_;
  OsFile file_;
  std::string fresh_name_;
};

#endif  // KELVO_TAG_REPLACEMENT_H_
