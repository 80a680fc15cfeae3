// Preloaded into the program under test: from the program's entry point on, the first
// ALLOC_FAULT_AFTER allocations through malloc succeed and every later one fails, as they do
// once memory has run out. The allocations of the loader and of the C++ runtime's start-up, which
// come before the entry point, are not counted; with ALLOC_FAULT_BEFORE_MAIN=1 they are all
// refused, the C++ runtime's reserve for throwing an exception without memory among them. The
// first refusal creates the file that ALLOC_FAULT_MARK names, so that a test knows whether the
// run came as far as the fault.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" void* __libc_malloc(std::size_t size) noexcept;

namespace {

using Main = int (*)(int, char**, char**);
using Start = int (*)(Main, int, char**, void (*)(), void (*)(), void (*)(), void*);

Main g_main = nullptr;
// Allocations still granted; negative while nothing is counted.
std::atomic<long> g_granted{-1};
std::atomic<bool> g_refused{false};
const char* g_mark = nullptr;

int CountingMain(int argc, char** argv, char** envp) {
  g_mark = std::getenv("ALLOC_FAULT_MARK");
  g_refused = false;  // what was refused before the entry point is no mark
  if (const char* after = std::getenv("ALLOC_FAULT_AFTER")) {
    g_granted = std::strtol(after, nullptr, 10);
  }
  return g_main(argc, argv, envp);
}

void MarkRefusal() {
  if (g_refused.exchange(true) || g_mark == nullptr) return;
  const int fd = open(g_mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

}  // namespace

extern "C" void* malloc(std::size_t size) noexcept {
  long granted = g_granted.load();
  while (granted > 0 && !g_granted.compare_exchange_weak(granted, granted - 1)) {
  }
  if (granted == 0) {
    MarkRefusal();
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}

extern "C" int __libc_start_main(Main main, int argc, char** argv, void (*init)(), void (*fini)(),
                                 void (*rtld_fini)(), void* stack_end) {
  const auto real_start = reinterpret_cast<Start>(dlsym(RTLD_NEXT, "__libc_start_main"));
  g_main = main;
  const char* const before_main = std::getenv("ALLOC_FAULT_BEFORE_MAIN");
  if (before_main != nullptr && before_main[0] == '1') g_granted = 0;
  return real_start(CountingMain, argc, argv, init, fini, rtld_fini, stack_end);
}
