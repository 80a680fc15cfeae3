/*
 * Makes a randomly named directory and writes, reads and clears files in it by name. path_ is set
 * only once a directory was really created, so the destructor removes nothing that was there
 * before.
 */
#include "support/scratch_dir.h"

#include <cstdio>
#include <random>
#include <stdexcept>

#include "support/file_bytes.h"

// A name no other directory has, made as mkdtemp makes one, with the owner's access only.
ScratchDir::ScratchDir(Place place) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  const std::filesystem::path memory = "/dev/shm";
  const std::filesystem::path temp =
      place == Place::kMemory && std::filesystem::is_directory(memory)
          ? memory
          : std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "kelvo-test-%012llx",
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    // False means that the name is taken, so another is drawn; other failures throw.
    if (std::filesystem::create_directory(temp / name)) {
      path_ = temp / name;
      std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
      return;
    }
  }
  throw std::runtime_error("no scratch directory could be made");
}

ScratchDir::~ScratchDir() {
  // With an error code, a file that cannot be removed does not throw, which in a destructor would
  // end the program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDir::Write(std::string_view name, std::string_view bytes) const {
  WriteBytes(path_ / name, bytes);
}

std::string ScratchDir::Read(std::string_view name) const { return ReadBytes(path_ / name); }
bool ScratchDir::Exists(std::string_view name) const {
  // The link itself is looked at, so a dangling link counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(path_ / name));
}

void ScratchDir::Empty() const {
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    std::filesystem::remove_all(entry.path());
  }
}
