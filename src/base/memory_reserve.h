// MemoryReserve: memory held back from the start of the process, so that a failure for want of
// memory can still be raised and reported. Raising a failure takes memory of its own, and the C++
// runtime holds none back when the process started with almost none (a tight address-space
// limit): while the reserve is held, the first allocation that is refused gives it back to the
// allocator before the refusal is raised as std::bad_alloc, so that the exception, and the report
// that follows, find memory. Held() says whether the reserve could be had at all; when not,
// nothing can be raised, and the process is to end at once with the report.
#ifndef KELVO_BASE_MEMORY_RESERVE_H_
#define KELVO_BASE_MEMORY_RESERVE_H_

class MemoryReserve {
 public:
  MemoryReserve() noexcept;
  ~MemoryReserve();
  MemoryReserve(const MemoryReserve&) = delete;
  MemoryReserve& operator=(const MemoryReserve&) = delete;

  bool Held() const noexcept { return held_; }

 private:
  bool held_;
};

#endif  // KELVO_BASE_MEMORY_RESERVE_H_
