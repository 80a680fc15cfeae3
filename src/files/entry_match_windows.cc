#include "files/entry_match.h"

#include <windows.h>

#include "base/failure.h"
#include "files/os_directory.h"
#include "files/windows_files.h"

namespace {

// A name of one component: not empty, and without a separator, a drive's colon or NUL.
void RefusePathsIn(std::string_view name) {
  if (name.empty() || name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) {
    throw Failure(FailureNumber::kBadFileNameOrNumber);
  }
}

}  // namespace

std::optional<std::string> FindDirectoryEntry(std::string_view name) {
  RefusePathsIn(name);
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileExW(L".\\*", FindExInfoBasic, &found, FindExSearchNameMatch,
                                         nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (error != ERROR_ACCESS_DENIED) RaiseLastError(Call::kScan);
    // A directory that cannot be listed may still let its files be opened: the name as it is,
    // then in capitals, whichever the system knows.
    for (const std::string& candidate : {std::string(name), InCapitals(name)}) {
      if (GetFileAttributesW(Wide(candidate).c_str()) != INVALID_FILE_ATTRIBUTES ||
          GetLastError() != ERROR_FILE_NOT_FOUND) {
        return candidate;
      }
    }
    return std::nullopt;
  }
  EntryMatch match(name);
  do {
    match.Offer(Utf8(found.cFileName));
  } while (!match.Exact() && FindNextFileW(search, &found));
  const DWORD error = match.Exact() ? ERROR_NO_MORE_FILES : GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) {
    SetLastError(error);
    RaiseLastError(Call::kScan);
  }
  return match.Best();
}

std::optional<std::string> FindDirectoryEntry(const OsDirectory& directory, std::string_view name) {
  RefusePathsIn(name);
  if (!directory.listable_) {
    for (const std::string& spelling : {InLowerCase(name), InCapitals(name)}) {
      if (directory.EntryStatus(spelling)) return spelling;
    }
    return std::nullopt;
  }
  EntryMatch match(name);
  for (const DirectoryEntry& entry : directory.Entries()) match.Offer(entry.name);
  return match.Best();
}
