// ScratchDir: a fresh temporary directory of its own for one test (or benchmark), removed with
// everything in it when the ScratchDir ends. Files are written and read back byte for byte; a
// file that cannot be written or read throws std::runtime_error. Needs no test framework.
#ifndef KELVO_TESTS_SUPPORT_SCRATCH_DIR_H_
#define KELVO_TESTS_SUPPORT_SCRATCH_DIR_H_

#include <filesystem>
#include <string>
#include <string_view>

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  void Write(std::string_view name, std::string_view bytes) const;
  std::string Read(std::string_view name) const;
  bool Exists(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

#endif  // KELVO_TESTS_SUPPORT_SCRATCH_DIR_H_
