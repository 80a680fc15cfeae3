// TreeWalk: finds the items below the PATHs given, in walk order: depth first, the names of a
// directory in byte order, a directory's own item ahead of what lies in it.
//
// A PATH that is a directory (or a link to one: the PATH itself is followed) is walked; any other
// PATH is one item, a description file when its name is file_id.diz in any case, else an archive.
// A PATH that starts with "-" is named "./PATH" in the items' paths.
// Below a PATH no symbolic link is followed: every directory is opened relative to its parent's
// descriptor without following a link, and each item is handed over with a descriptor of its own
// of the directory it lies in, so that nothing is looked up by path after the walk. The walk holds
// the directories of the upper levels open while it is below them and climbs back from deeper
// ones through "..", checked to be the directory it came from, so that a deep chain cannot use up
// the descriptors. Each directory and each archive is walked or handed over once, however
// often it is reached (a PATH given twice, say).
//
// A directory's item is its description file: among its entries that are not directories, the one
// kelvo would open as file_id.diz; an archive is an entry named *.zip in any case that is not a
// directory. A directory that cannot be read or climbed back to is handed over as an item that
// fails with the reason.
#ifndef KELVO_TAG_TREE_WALK_H_
#define KELVO_TAG_TREE_WALK_H_

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "files/os_directory.h"
#include "tag/item.h"

class TreeWalk {
 public:
  // take receives each item in walk order; false from it stops the walk.
  explicit TreeWalk(std::function<bool(Item)> take) : take_(std::move(take)) {}

  // Whether path names anything (a dangling link does).
  static bool Exists(const std::string& path);
  // Walks one PATH; false when stopped.
  bool Walk(const std::string& path);

 private:
  using Identity = std::pair<std::uint64_t, std::uint64_t>;

  // Walks the tree below directory, found at path, depth first.
  bool WalkDirectory(OsDirectory directory, std::string path);
  // Hands item over unless the file or directory `identity` was handed over before.
  bool Offer(Item item, const FileStatus& identity);
  // Hands over an item for path that fails with reason.
  bool FailDirectory(const std::string& path, const std::string& reason);

  std::function<bool(Item)> take_;
  std::set<Identity> walked_;
  std::set<Identity> offered_;
};

#endif  // KELVO_TAG_TREE_WALK_H_
