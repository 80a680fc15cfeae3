// Arbitrary bytes as an archive to tag: TagItem must end every input with an outcome, never a
// crash or a leak, and leave nothing in the tree but the archive and nothing in its scratch
// space. An archive it tagged is a ZIP archive again whose description is tagged: a second run
// finds it so.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "files/os_directory.h"
#include "support/scratch_dir.h"
#include "tag/item.h"
#include "tag/item_tagger.h"
#include "tag/replacement_batch.h"

namespace {

namespace fs = std::filesystem;

Outcome TagOnce(const fs::path& tree, const TagSettings& settings) {
  Item item;
  item.kind = Item::Kind::kArchive;
  item.directory = OsDirectory::Open(tree.string());
  item.name = "a.zip";
  item.path = "a.zip";
  std::vector<Outcome> outcomes(1);
  ReplacementBatch batch;
  FileSystemSync file_systems;
  outcomes[0] = TagItem(item, settings, batch, 0);
  batch.Commit(outcomes, file_systems);
  return outcomes[0];
}

[[noreturn]] void Mismatch(const char* what) {
  std::fprintf(stderr, "mismatch: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ScratchDir scratch(ScratchDir::Place::kMemory);
  const fs::path tree = scratch.Path() / "tree";
  const fs::path tmp = scratch.Path() / "tmp";
  fs::remove_all(tree);
  fs::create_directories(tree);
  fs::create_directories(tmp);
  scratch.Write("tree/a.zip", std::string_view(reinterpret_cast<const char*>(data), size));

  TagSettings settings;
  settings.tag_line = "Tagged by the fuzzer";
  settings.scratch = OsDirectory::Open(tmp.string());
  const Outcome first = TagOnce(tree, settings);
  for (const fs::directory_entry& entry : fs::directory_iterator(tree)) {
    if (entry.path().filename() != "a.zip") Mismatch("a file left beside the archive");
  }
  if (!fs::is_empty(tmp)) Mismatch("a file left in the scratch space");
  if (first.result == Outcome::Result::kTagged &&
      TagOnce(tree, settings).result != Outcome::Result::kAlreadyTagged) {
    Mismatch("a tagged archive is not tagged when read again");
  }
  return 0;
}
