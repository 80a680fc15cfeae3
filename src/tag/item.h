// Item: one thing kelvo-tag tags, as the walk of the tree found it, and how tagging it ended.
//
// A directory item is a directory that holds a description file (or a description file given as
// a PATH); an archive item is a ZIP archive. Either is held by the directory it lies in, opened by
// the walk, and the name of its file in that directory, so that tagging it looks nothing up by
// path again.
#ifndef KELVO_TAG_ITEM_H_
#define KELVO_TAG_ITEM_H_

#include <cstdint>
#include <optional>
#include <string>

#include "files/os_directory.h"

struct Item {
  enum class Kind { kDirectory, kArchive };
  Kind kind = Kind::kDirectory;
  OsDirectory directory;
  // The description file's or the archive's name in directory; empty for a directory that holds
  // no description file.
  std::string name;
  // The path as the walk found it, unescaped.
  std::string path;
  // Set when the walk saw the item but could not reach it: the reason it fails with.
  std::optional<std::string> unreachable;
};

struct Outcome {
  enum class Result { kTagged, kWouldBeTagged, kAlreadyTagged, kNoDescription, kFailed };
  Result result = Result::kFailed;
  std::string reason;  // for kFailed
};

// The words that follow "PATH: " in an item's line.
std::string OutcomeText(const Outcome& outcome);

#endif  // KELVO_TAG_ITEM_H_
