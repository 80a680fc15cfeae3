// ScratchDir: a fresh directory of its own for one test (or benchmark, or fuzz target), removed
// with everything in it when the ScratchDir ends. Files are written and read back byte for byte;
// a file that cannot be written or read throws std::runtime_error. Needs no test framework.
#ifndef KELVO_TESTS_SUPPORT_SCRATCH_DIR_H_
#define KELVO_TESTS_SUPPORT_SCRATCH_DIR_H_

#include <filesystem>
#include <string>
#include <string_view>

class ScratchDir {
 public:
  // Where the directory is made: in the system's temporary directory, or in memory (/dev/shm,
  // where there is one) for files written over and over that should never wait for a disk.
  enum class Place { kTemporary, kMemory };

  explicit ScratchDir(Place place = Place::kTemporary);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  void Write(std::string_view name, std::string_view bytes) const;
  std::string Read(std::string_view name) const;
  bool Exists(std::string_view name) const;
  // Removes everything in the directory.
  void Empty() const;

 private:
  std::filesystem::path path_;
};

#endif  // KELVO_TESTS_SUPPORT_SCRATCH_DIR_H_
