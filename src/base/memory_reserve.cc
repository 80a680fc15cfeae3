#include "base/memory_reserve.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Enough for the exception and what the report takes, and below the size from which the allocator
// maps a block of its own, so that the reserve given back stays in the heap for what follows.
constexpr std::size_t kReserveSize = 16 * 1024;

std::atomic<void*> g_reserve{nullptr};

// Called by operator new when an allocation is refused: the reserve, while there is one, goes back
// to the allocator, and the refusal is raised either way.
void GiveBackAndRefuse() {
  std::free(g_reserve.exchange(nullptr));
  throw std::bad_alloc();
}

}  // namespace

MemoryReserve::MemoryReserve() noexcept : held_(false) {
  void* const reserve = std::malloc(kReserveSize);
  if (reserve == nullptr) return;
  g_reserve = reserve;
  std::set_new_handler(GiveBackAndRefuse);
  held_ = true;
}

MemoryReserve::~MemoryReserve() {
  std::set_new_handler(nullptr);
  std::free(g_reserve.exchange(nullptr));
}
