#include "tag/tree_walk.h"

#include <algorithm>
#include <vector>

#include "base/failure.h"
#include "files/entry_match.h"
#include "files/file_names.h"
#include "files/os_file.h"
#include "tag/failure_words.h"

namespace {

constexpr char kArchiveEnding[] = ".zip";
// The directories of this many levels below a PATH stay open while the walk is below them; from
// deeper ones it climbs back through "..".
constexpr std::size_t kHeldLevels = 64;

bool IsArchiveName(const std::string& name) {
  const std::size_t ending = sizeof kArchiveEnding - 1;
  return name.size() > ending &&
         EqualIgnoringCase(std::string_view(name).substr(name.size() - ending), kArchiveEnding);
}

std::string Reason(const char* doing, const Failure& failure) {
  return std::string(doing) + ": " + FailureWords(failure);
}

// What a directory holds for the walk: its description file, and its subdirectories and
// archives in byte order.
struct Listing {
  std::optional<std::string> description;
  std::vector<DirectoryEntry> children;
  // Why the directory could not be listed, when it could not.
  std::optional<Failure> unlisted;
};

Listing ListDirectory(const OsDirectory& directory) {
  Listing listing;
  std::vector<DirectoryEntry> entries;
  try {
    entries = directory.Entries();
  } catch (const Failure& failure) {
    // A directory that may be searched but not read: its description file is looked up under
    // the spellings kelvo tries there, and nothing below it can be seen.
    listing.unlisted = failure;
    listing.description = FindDirectoryEntry(directory, kDescriptionFile);
    return listing;
  }
  EntryMatch match(kDescriptionFile);
  for (DirectoryEntry& entry : entries) {
    if (entry.is_directory) {
      listing.children.push_back(std::move(entry));
    } else if (IsArchiveName(entry.name)) {
      listing.children.push_back(std::move(entry));
    } else {
      match.Offer(entry.name);
    }
  }
  listing.description = match.Best();
  std::sort(listing.children.begin(), listing.children.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return listing;
}

}  // namespace

bool TreeWalk::Exists(const std::string& path) {
  return OsDirectory::Open("").EntryStatus(path).has_value();
}

bool TreeWalk::Walk(const std::string& given) {
  // A PATH that starts like an option is named as a path in the current directory, so that its
  // lines can be given back to a command as they are.
  const std::string path = given.starts_with('-') ? "./" + given : given;
  const std::optional<FileStatus> status = OsDirectory::Open("").EntryStatus(path);
  if (status && status->kind != FileStatus::Kind::kRegular) {
    // A directory, or a link that may lead to one.
    OsDirectory directory;
    try {
      directory = OsDirectory::Open(path);
    } catch (const Failure& failure) {
      if (status->kind == FileStatus::Kind::kDirectory) {
        return FailDirectory(path, Reason("directory cannot be read", failure));
      }
    }
    if (directory.IsOpen()) {
      try {
        return WalkDirectory(std::move(directory), path);
      } catch (const Failure& failure) {
        // The walk cannot go on below this PATH (no descriptor left, say).
        return FailDirectory(path, Reason("directory cannot be walked", failure));
      }
    }
  }
  // One file: its directory, opened by the path, holds it under the last component.
  const auto [parent, name] = SplitPath(path);
  Item item;
  item.name = name;
  item.path = path;
  item.kind = EqualIgnoringCase(item.name, kDescriptionFile) ? Item::Kind::kDirectory
                                                             : Item::Kind::kArchive;
  try {
    item.directory = OsDirectory::Open(parent);
  } catch (const Failure& failure) {
    item.unreachable = Reason("directory cannot be read", failure);
    return take_(std::move(item));
  }
  FileStatus identity = item.directory.Status();
  if (item.kind == Item::Kind::kArchive) {
    const std::optional<FileStatus> file = item.directory.EntryStatus(item.name);
    if (file) identity = *file;
  }
  return Offer(std::move(item), identity);
}

bool TreeWalk::Offer(Item item, const FileStatus& identity) {
  if (!offered_.insert({identity.device, identity.inode}).second) return true;
  return take_(std::move(item));
}

bool TreeWalk::FailDirectory(const std::string& path, const std::string& reason) {
  Item item;
  item.path = path;
  item.unreachable = reason;
  return take_(std::move(item));
}

bool TreeWalk::WalkDirectory(OsDirectory directory, std::string path) {
  // The directories from the PATH down to the one being read: each with what is left of it and,
  // in the upper kHeldLevels, its descriptor, held while the walk is below it.
  struct Frame {
    FileStatus status;
    std::vector<DirectoryEntry> children;
    std::size_t next = 0;
    std::size_t path_length = 0;
    OsDirectory held;
  };
  std::vector<Frame> frames;
  // Enters directory, now at path: hands over its own item and makes its frame. Gives false when
  // the walk is to stop, nothing when the directory was walked before.
  const auto enter = [&](FileStatus status) -> std::optional<bool> {
    if (!walked_.insert({status.device, status.inode}).second) return std::nullopt;
    Listing listing = ListDirectory(directory);
    if (listing.unlisted && !listing.description) {
      return FailDirectory(path, Reason("directory cannot be read", *listing.unlisted));
    }
    if (listing.description) {
      Item item;
      item.kind = Item::Kind::kDirectory;
      item.directory = directory.Duplicate();
      item.name = *listing.description;
      item.path = path;
      if (!Offer(std::move(item), status)) return false;
    }
    frames.push_back({status, std::move(listing.children), 0, path.size(), {}});
    return true;
  };
  if (const std::optional<bool> went_on = enter(directory.Status()); went_on && !*went_on) {
    return false;
  }
  while (!frames.empty()) {
    Frame& frame = frames.back();
    if (frame.next == frame.children.size()) {
      frames.pop_back();
      if (frames.empty()) break;
      path.resize(frames.back().path_length);
      if (frames.back().held.IsOpen()) {
        directory = std::move(frames.back().held);
        continue;
      }
      try {
        directory = directory.OpenParent(frames.back().status);
      } catch (const Failure& failure) {
        return FailDirectory(path, Reason("directory changed while being walked", failure));
      }
      continue;
    }
    const DirectoryEntry child = frame.children[frame.next++];
    const std::string child_path = JoinPath(path, child.name);
    if (!child.is_directory) {
      Item item;
      item.kind = Item::Kind::kArchive;
      item.directory = directory.Duplicate();
      item.name = child.name;
      item.path = child_path;
      std::optional<FileStatus> file;
      try {
        file = directory.EntryStatus(child.name);
      } catch (const Failure& failure) {
        item.unreachable = Reason("archive cannot be read", failure);
        if (!take_(std::move(item))) return false;
        continue;
      }
      if (file && !Offer(std::move(item), *file)) return false;
      continue;
    }
    OsDirectory below;
    try {
      below = directory.OpenSubdirectory(child.name);
    } catch (const Failure& failure) {
      if (!FailDirectory(child_path, Reason("directory cannot be read", failure))) return false;
      continue;
    }
    const FileStatus status = below.Status();
    std::swap(directory, below);
    const std::size_t parent_length = path.size();
    path = child_path;
    const std::size_t depth = frames.size();
    const std::optional<bool> went_on = enter(status);
    if (went_on && !*went_on) return false;
    if (frames.size() == depth) {
      // Not entered (walked before, or unreadable): back to the parent, open in below.
      std::swap(directory, below);
      path.resize(parent_length);
    } else if (depth <= kHeldLevels) {
      frames[depth - 1].held = std::move(below);
    }
  }
  return true;
}
