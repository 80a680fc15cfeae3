// Preloaded into the program under test: its monotonic clock runs KELVO_CLOCK_SPEED times as fast
// as the system's from the first time the program reads it, so that a wait that the program bounds
// by that clock (the lock wait) ends after that fraction of its time. The other clocks, and
// sleeps, are the system's.
#include <dlfcn.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>

namespace {

using ClockFunction = int (*)(clockid_t, struct timespec*);

constexpr std::int64_t kNanoseconds = 1000000000;

std::int64_t Nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * kNanoseconds + time.tv_nsec;
}

}  // namespace

extern "C" int clock_gettime(clockid_t clock, struct timespec* time) {
  static const auto real_clock_gettime =
      reinterpret_cast<ClockFunction>(dlsym(RTLD_NEXT, "clock_gettime"));
  const int result = real_clock_gettime(clock, time);
  if (result != 0 || clock != CLOCK_MONOTONIC) return result;
  static const char* const speed_text = std::getenv("KELVO_CLOCK_SPEED");
  static const std::int64_t speed = speed_text != nullptr ? std::atoll(speed_text) : 1;
  static const std::int64_t start = Nanoseconds(*time);
  const std::int64_t sped = start + (Nanoseconds(*time) - start) * speed;
  time->tv_sec = static_cast<time_t>(sped / kNanoseconds);
  time->tv_nsec = static_cast<long>(sped % kNanoseconds);
  return result;
}
