#include "files/open_file_list.h"

#include <new>
#include <variant>
#include <vector>

#include "base/failure.h"
#include "files/entry_match.h"
#include "files/line_appender.h"
#include "files/line_reader.h"
#include "files/start_up.h"

namespace {

struct OpenFile {
  std::string path;
  std::variant<LineReader*, LineAppender*> holder;
};

std::vector<OpenFile>& OpenFiles() {
  static std::vector<OpenFile> files;
  return files;
}

void List(const std::string& path, std::variant<LineReader*, LineAppender*> holder) {
  try {
    OpenFiles().push_back({path, holder});
  } catch (const std::bad_alloc&) {
    throw Failure(FailureNumber::kOutOfMemory);
  }
}

}  // namespace

std::string ListedPath(std::string_view entry) {
  // The program never leaves the directory it starts in: its path is asked for once.
  static const std::string directory = CurrentDirectory();
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  path += entry;
  return path;
}

void CheckOpenForReading(const std::string& path) {
  for (const OpenFile& file : OpenFiles()) {
    if (std::holds_alternative<LineAppender*>(file.holder) && EqualIgnoringCase(file.path, path)) {
      throw Failure(FailureNumber::kFileAlreadyOpen);
    }
  }
}

void CheckOpenForAppending(const std::string& path) {
  for (const OpenFile& file : OpenFiles()) {
    if (EqualIgnoringCase(file.path, path)) throw Failure(FailureNumber::kFileAlreadyOpen);
  }
}

void ListOpenFile(const std::string& path, LineReader& reader) { List(path, &reader); }

void ListOpenFile(const std::string& path, LineAppender& appender) { List(path, &appender); }

void UnlistOpenFile(const void* component) noexcept {
  std::erase_if(OpenFiles(), [component](const OpenFile& file) {
    return std::visit([component](const auto* holder) -> bool { return holder == component; },
                      file.holder);
  });
}

void CloseAllFiles() {
  while (!OpenFiles().empty()) {
    std::visit([](auto* holder) { holder->Close(); }, OpenFiles().front().holder);
  }
}
