// The alert tone in a process that may start no thread: a user with no processes left.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#include "console/alert_tone.h"
#include "support/child_process.h"

namespace {

constexpr std::uint16_t k200Hertz = 5965;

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
    AlertTone tone(
        AlertTone::Clock{.now = [] { return AlertTone::TimePoint(); },
                         .sleep_until = [](std::stop_token, AlertTone::TimePoint) { return true; }},
        [&divisors](std::uint16_t divisor) { divisors.push_back(divisor); });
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
