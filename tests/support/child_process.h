// RunProgram: runs a program to its end in a given directory, standard input from /dev/null
// and standard output captured, and gives what it printed and how it ended.
#ifndef KELVO_TESTS_SUPPORT_CHILD_PROCESS_H_
#define KELVO_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct ProgramResult {
  std::string output;  // standard output, byte for byte
  int exit_status;     // the exit status, or 128 + the signal that ended the program
};

// `before_exec` runs in the child after the fork (to drop privileges, set limits, preload).
ProgramResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& directory,
                         const std::function<void()>& before_exec = {});

#endif  // KELVO_TESTS_SUPPORT_CHILD_PROCESS_H_
