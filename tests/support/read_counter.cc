#include "support/read_counter.h"

#include <atomic>

#include "files/read_count.h"

namespace {

// Added to by every thread that reads.
std::atomic<std::uint64_t> bytes_read = 0;

}  // namespace

void CountBytesRead(std::size_t bytes) noexcept {
  bytes_read.fetch_add(bytes, std::memory_order_relaxed);
}

std::uint64_t BytesReadFromFiles() noexcept { return bytes_read.load(std::memory_order_relaxed); }
