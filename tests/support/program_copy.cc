/*
 * Copies a program into a scratch directory opened to every user.
 */
#include "support/program_copy.h"

namespace fs = std::filesystem;

ProgramCopy::ProgramCopy(const fs::path& program) : path_(dir_.Path() / program.filename()) {
  const fs::perms everyone_runs = fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec;
  // ScratchDir leaves its directory to the owner alone, and no other user could reach the copy
  // through it.
  fs::permissions(dir_.Path(), everyone_runs);
  fs::copy_file(program, path_);
  fs::permissions(path_, everyone_runs);
}
