// ProgramCopy: a copy of a program in a scratch directory of its own that every user may reach
// and run, for a test that runs the program as another user: the program under test may lie where
// only its owner can reach it (a checkout in root's home, mode 0700). The copy is removed with its
// directory when the ProgramCopy ends.
#ifndef KELVO_TESTS_SUPPORT_PROGRAM_COPY_H_
#define KELVO_TESTS_SUPPORT_PROGRAM_COPY_H_

#include <filesystem>

#include "support/scratch_dir.h"

class ProgramCopy {
 public:
  explicit ProgramCopy(const std::filesystem::path& program);

  const std::filesystem::path& Path() const { return path_; }

 private:
  ScratchDir dir_;
  std::filesystem::path path_;
};

#endif  // KELVO_TESTS_SUPPORT_PROGRAM_COPY_H_
