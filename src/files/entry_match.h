// EntryMatch: a name looked up among the entries of a directory without regard to ASCII letter
// case, as the program's fixed file names are matched, and the name-case helpers it rests on.
//
// An entry spelled exactly as the name wins; among the other matches the lowest in byte order.
// FindDirectoryEntry scans the directory for it; where the directory may be searched but not
// listed, only a few spellings are looked for, each named below for its platform.
#ifndef KELVO_FILES_ENTRY_MATCH_H_
#define KELVO_FILES_ENTRY_MATCH_H_

#include <optional>
#include <string>
#include <string_view>

class OsDirectory;

// Whether two names or paths are the same without regard to ASCII letter case; other bytes must
// be equal.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// name with its ASCII letters in capitals, and in lower case.
std::string InCapitals(std::string_view name);
std::string InLowerCase(std::string_view name);

// Chooses among the names of a directory, offered one by one, the one taken for name.
class EntryMatch {
 public:
  explicit EntryMatch(std::string_view name) : name_(name) {}
  void Offer(std::string_view found);
  const std::optional<std::string>& Best() const { return best_; }
  // Whether the name spelled exactly so was offered: no later offer changes the choice.
  bool Exact() const { return exact_; }

 private:
  std::string name_;
  std::optional<std::string> best_;
  bool exact_ = false;
};

// The entry of the current directory that EntryMatch takes for name, or none. Where the directory
// may be searched but not listed, name in lower case and then in capitals are the only spellings
// looked for on POSIX systems, name as given and then in capitals on Windows. A name that is empty
// or holds a path separator or NUL is FailureNumber::kBadFileNameOrNumber.
std::optional<std::string> FindDirectoryEntry(std::string_view name);
// The same in directory; where it cannot be listed, name in lower case and then in capitals.
std::optional<std::string> FindDirectoryEntry(const OsDirectory& directory, std::string_view name);

#endif  // KELVO_FILES_ENTRY_MATCH_H_
