// The alert tone without a timing thread: a tone that nothing can make heard starts none, and a
// process that may start no thread (a user with no processes left) still sounds its tones.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "console/alert_tone.h"
#include "support/child_process.h"

namespace {

constexpr std::uint16_t k200Hertz = 5965;

// A clock that stands still: a timing that starts waits until it is stopped.
AlertTone::Clock StillClock() {
  return {.now = [] { return AlertTone::TimePoint(); },
          .wait_until = [](std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                           AlertTone::TimePoint) { wake.wait(lock); }};
}

// The threads of this process, as the kernel counts them.
std::ptrdiff_t Threads() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                       std::filesystem::directory_iterator());
}

TEST(AlertToneTest, AToneThatCannotBeHeardStartsNoThread) {
  const struct {
    const char* title;
    bool audible;
    std::ptrdiff_t more_threads;
  } table[] = {
      {"an output that can be heard is timed by a thread", true, 1},
      {"an output with no device starts none", false, 0},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.title);
    std::vector<std::uint16_t> divisors;
    AlertTone tone(StillClock(), [&divisors, &row](std::uint16_t divisor) {
      divisors.push_back(divisor);
      return row.audible;
    });
    const std::ptrdiff_t before = Threads();
    tone.PlayTone(200, 5.0f);
    EXPECT_EQ(Threads() - before, row.more_threads);
    // Without its timing the tone stays set until Silence, and the next takes its place at once.
    if (!row.audible) tone.PlayTone(400, 5.0f);
    tone.Silence();
    EXPECT_EQ(Threads(), before);
    const std::vector<std::uint16_t> heard{k200Hertz, 0};
    const std::vector<std::uint16_t> unheard{k200Hertz, 2982, 0};
    EXPECT_EQ(divisors, row.audible ? heard : unheard);
  }
}

TEST(AlertToneTest, WithoutAThreadAToneSoundsUntilSilenceAndTheNextTakesItsPlace) {
  // A child process of user 65534 that may start no further process or thread.
  ChildProcess child([] {
    const rlimit none{0, 0};
    if (setgid(65534) != 0 || setuid(65534) != 0 || setrlimit(RLIMIT_NPROC, &none) != 0) return 2;
    try {
      std::thread([] {}).join();
      return 3;
    } catch (const std::system_error&) {
    }
    std::vector<std::uint16_t> divisors;
    AlertTone tone(StillClock(), [&divisors](std::uint16_t divisor) {
      divisors.push_back(divisor);
      return true;
    });
    tone.PlayTone(200, 5.0f);
    tone.PlayTone(400, 5.0f);  // no timing will ever let the first tone end
    const bool both = divisors == std::vector<std::uint16_t>{k200Hertz, 2982};
    tone.Silence();
    return both && divisors.size() == 3 && divisors.back() == 0 ? 0 : 1;
  });
  const int status = child.Wait();
  if (status == 2) GTEST_SKIP() << "cannot become user 65534 with no processes (needs root)";
  if (status == 3) GTEST_SKIP() << "user 65534 still starts threads under RLIMIT_NPROC 0 here";
  EXPECT_EQ(status, 0) << "1: the tones were not sounded and stopped as they should, 254: a "
                          "failure was raised, 137: PlayTone waited for a timing that never ran";
}

}  // namespace
