#include "console/alert_tone.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "base/failure.h"

namespace {

using namespace std::chrono_literals;

// What the tone output was told: the divisor, and how many tone periods the timing had run then.
struct Event {
  std::uint64_t period;
  std::uint16_t divisor;
  bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Event& event) {
  return out << "{period " << event.period << ", divisor " << event.divisor << "}";
}

// A clock that moves only when the test grants periods, and a tone output that records. Each
// period that the timing waits for takes one grant and sets the clock to that period's deadline;
// with no grant the wait lasts until the tone's condition variable is notified, so that a period
// ends only by a grant and a stop is seen only through the tone's own wake-up. The rig's mutex is
// taken inside the tone's, never around it.
class Rig {
 public:
  // How long a wait that no grant and no notification ends may last before it gives up; only a
  // timing that is never woken comes to it.
  static constexpr auto kUnwokenBound = 10s;

  AlertTone::Clock Clock() {
    return {.now = [this] { return Now(); },
            .wait_until = [this](std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                                 AlertTone::TimePoint deadline) { Wait(wake, lock, deadline); }};
  }

  AlertTone::Output Output(bool audible = true) {
    return [this, audible](std::uint16_t divisor) {
      std::lock_guard lock(mutex_);
      events_.push_back({periods_run_, divisor});
      times_.push_back(now_);
      changed_.notify_all();
      return audible;
    };
  }

  // Lets the timing run `periods` more periods and waits until it waits again or has gone quiet.
  bool Grant(std::uint64_t periods) {
    std::unique_lock lock(mutex_);
    granted_ += periods;
    WakeTiming(lock);
    return changed_.wait_for(lock, 10s, [this] { return granted_ == 0 && (waiting_ || Quiet()); });
  }

  // Lets the timing run until the tone output is switched off.
  bool RunUntilQuiet() {
    std::unique_lock lock(mutex_);
    granted_ = std::numeric_limits<std::uint64_t>::max();
    WakeTiming(lock);
    const bool quiet = changed_.wait_for(lock, 10s, [this] { return Quiet(); });
    granted_ = 0;
    return quiet;
  }

  std::uint64_t PeriodsRun() {
    std::lock_guard lock(mutex_);
    return periods_run_;
  }

  // Waits of the timing that nothing woke before kUnwokenBound.
  int UnwokenWaits() {
    std::lock_guard lock(mutex_);
    return unwoken_waits_;
  }

  std::vector<Event> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Clock time between two events, in seconds.
  double SecondsBetween(std::size_t first, std::size_t second) {
    std::lock_guard lock(mutex_);
    return std::chrono::duration<double>(times_.at(second) - times_.at(first)).count();
  }

 private:
  AlertTone::TimePoint Now() {
    std::lock_guard lock(mutex_);
    return now_;
  }

  // Called with the tone's mutex held, through `lock`.
  void Wait(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
            AlertTone::TimePoint deadline) {
    std::unique_lock rig(mutex_);
    tone_wake_ = &wake;
    tone_mutex_ = lock.mutex();
    if (granted_ == 0) {
      waiting_ = true;
      changed_.notify_all();
      rig.unlock();
      const bool woken = wake.wait_for(lock, kUnwokenBound) == std::cv_status::no_timeout;
      rig.lock();
      waiting_ = false;
      if (!woken) ++unwoken_waits_;
      // Woken without a grant, by a stop: the clock has not moved.
      if (granted_ == 0) return;
    }
    --granted_;
    ++periods_run_;
    now_ = deadline;
    changed_.notify_all();
  }

  // Notifies the timing's wait, under the tone's mutex, so that a timing about to wait sees the
  // grant first; `lock` holds the rig's mutex and is given up meanwhile.
  void WakeTiming(std::unique_lock<std::mutex>& lock) {
    std::condition_variable* const wake = tone_wake_;
    std::mutex* const tone_mutex = tone_mutex_;
    if (wake == nullptr) return;
    lock.unlock();
    {
      std::lock_guard tone(*tone_mutex);
      wake->notify_all();
    }
    lock.lock();
  }

  bool Quiet() const { return !events_.empty() && events_.back().divisor == 0; }

  std::mutex mutex_;
  std::condition_variable changed_;
  AlertTone::TimePoint now_ = AlertTone::TimePoint() + 1h;
  std::uint64_t granted_ = 0;
  std::uint64_t periods_run_ = 0;
  bool waiting_ = false;
  int unwoken_waits_ = 0;
  std::condition_variable* tone_wake_ = nullptr;
  std::mutex* tone_mutex_ = nullptr;
  std::vector<Event> events_;
  std::vector<AlertTone::TimePoint> times_;
};

constexpr double kSecondsPerPeriod = 2048.0 / 1193180;
constexpr std::uint16_t k200Hertz = 5965;
constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kNotANumber = std::numeric_limits<float>::quiet_NaN();

std::optional<FailureNumber> PlayCatching(AlertTone& tone, std::int16_t frequency, float duration) {
  try {
    tone.PlayTone(frequency, duration);
  } catch (const Failure& failure) {
    return failure.Number();
  }
  return std::nullopt;
}

TEST(AlertToneTest, PlayToneFromQuiet) {
  constexpr auto k5 = FailureNumber::kIllegalFunctionCall;
  constexpr auto k6 = FailureNumber::kOverflow;
  const struct {
    const char* title;
    std::int16_t frequency;
    float duration;
    std::optional<FailureNumber> failure;
    std::uint16_t divisor;
    std::uint64_t periods;  // 0: nothing sounds
  } table[] = {
      {"the failure trap's tone", 200, 5.0f, {}, k200Hertz, 165},
      {"lowest frequency", 37, 1.0f, {}, 32248, 33},
      {"highest frequency", 32767, 1.0f, {}, 36, 33},
      {"pause", 0, 1.0f, {}, 18, 33},
      {"2.5 ticks give 55 before the factor of 1.5", 200, 2.5f, {}, k200Hertz, 82},
      {"22 times 0.03 rounds up to one period", 200, 0.03f, {}, k200Hertz, 1},
      {"22 times 0.75 is 16.5, rounded to even", 200, 0.75f, {}, k200Hertz, 24},
      {"just below the limit of the length", 200, 1985.8f, {}, k200Hertz, 65532},
      {"the length reaches its limit", 200, 1985.9f, {}, k200Hertz, 65535},
      {"longest duration", 200, 65535.4f, {}, k200Hertz, 65535},
      {"duration 0.02 is no tone, whatever the frequency", 5, 0.02f, {}, 0, 0},
      {"duration 0 when quiet", -1, 0.0f, {}, 0, 0},
      {"frequency 36", 36, 1.0f, k5, 0, 0},
      {"frequency 1", 1, 1.0f, k5, 0, 0},
      {"negative frequency", -200, 1.0f, k5, 0, 0},
      {"negative duration", 200, -1.0f, k5, 0, 0},
      {"negative zero", 200, -0.0f, k5, 0, 0},
      {"negative infinity", 200, -kInfinity, k5, 0, 0},
      {"not a number with the sign bit set", 200, -kNotANumber, k5, 0, 0},
      {"65535.5 rounds to even 65536", 200, 65535.5f, k5, 0, 0},
      {"65536 ticks", 200, 65536.0f, k5, 0, 0},
      {"largest value below 2^31", 200, 2147483520.0f, k5, 0, 0},
      {"2^31", 200, 2147483648.0f, k6, 0, 0},
      {"3e9", 200, 3e9f, k6, 0, 0},
      {"infinity", 200, kInfinity, k6, 0, 0},
      {"not a number", 200, kNotANumber, k6, 0, 0},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.title);
    Rig rig;
    AlertTone tone(rig.Clock(), rig.Output());
    EXPECT_EQ(PlayCatching(tone, row.frequency, row.duration), row.failure);
    if (row.periods == 0) {
      EXPECT_EQ(rig.Events(), std::vector<Event>{});
      continue;
    }
    // Sounding already, and back from PlayTone before the clock has moved.
    EXPECT_EQ(rig.Events(), (std::vector<Event>{{0, row.divisor}}));
    ASSERT_TRUE(rig.RunUntilQuiet());
    EXPECT_EQ(rig.Events(), (std::vector<Event>{{0, row.divisor}, {row.periods, 0}}));
    EXPECT_NEAR(rig.SecondsBetween(0, 1), static_cast<double>(row.periods) * kSecondsPerPeriod,
                1e-6);
  }
}

TEST(AlertToneTest, PlayToneWhileSounding) {
  const struct {
    const char* title;
    std::int16_t frequency;
    float duration;
    std::optional<FailureNumber> failure;
    bool silences;
  } table[] = {
      {"duration 0", 200, 0.0f, {}, true},
      {"duration 0, frequency 5", 5, 0.0f, {}, true},
      {"duration 0, frequency -1", -1, 0.0f, {}, true},
      {"upper 16 bits zero counts as zero", 5, std::bit_cast<float>(0x0000ffffu), {}, true},
      {"2^-133 is no tone but not zero", 5, std::bit_cast<float>(0x00010000u), {}, false},
      {"duration 0.02 is no tone", 5, 0.02f, {}, false},
      {"negative zero raises", 5, -0.0f, FailureNumber::kIllegalFunctionCall, false},
      {"3e9 raises", 200, 3e9f, FailureNumber::kOverflow, false},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.title);
    Rig rig;
    AlertTone tone(rig.Clock(), rig.Output());
    tone.PlayTone(200, 5.0f);
    ASSERT_TRUE(rig.Grant(10));
    EXPECT_EQ(PlayCatching(tone, row.frequency, row.duration), row.failure);
    if (row.silences) {
      EXPECT_EQ(rig.Events(), (std::vector<Event>{{0, k200Hertz}, {10, 0}}));
      continue;
    }
    EXPECT_EQ(rig.Events(), (std::vector<Event>{{0, k200Hertz}}));
    ASSERT_TRUE(rig.RunUntilQuiet());
    EXPECT_EQ(rig.Events(), (std::vector<Event>{{0, k200Hertz}, {165, 0}}));
  }
}

TEST(AlertToneTest, SecondToneWaitsAndFollowsWithoutGap) {
  Rig rig;
  AlertTone tone(rig.Clock(), rig.Output());
  tone.PlayTone(200, 1.0f);
  // The first tone lasts 33 periods; the second call may return once it is down to its last one.
  std::jthread granter([&rig] { EXPECT_TRUE(rig.Grant(32)); });
  tone.PlayTone(400, 1.0f);
  EXPECT_EQ(rig.PeriodsRun(), 32u);
  granter.join();
  ASSERT_TRUE(rig.RunUntilQuiet());
  EXPECT_EQ(rig.Events(), (std::vector<Event>{{0, k200Hertz}, {33, 2982}, {66, 0}}));
}

TEST(AlertToneTest, SilenceStopsAtOnceAndToneStartsAgain) {
  Rig rig;
  AlertTone tone(rig.Clock(), rig.Output());
  tone.PlayTone(200, 5.0f);
  // The timing waits in its eleventh period, which only a grant would end: Silence wakes it, and
  // returns with the clock where it stood, no period later.
  ASSERT_TRUE(rig.Grant(10));
  tone.Silence();
  EXPECT_EQ(rig.UnwokenWaits(), 0);
  EXPECT_EQ(rig.PeriodsRun(), 10u);
  EXPECT_EQ(rig.Events(), (std::vector<Event>{{0, k200Hertz}, {10, 0}}));
  tone.Silence();
  EXPECT_EQ(rig.Events(), (std::vector<Event>{{0, k200Hertz}, {10, 0}}));

  tone.PlayTone(0, 1.0f);
  ASSERT_TRUE(rig.RunUntilQuiet());
  EXPECT_EQ(rig.Events(), (std::vector<Event>{{0, k200Hertz}, {10, 0}, {10, 18}, {43, 0}}));
}

TEST(AlertToneTest, EndStopsSoundingTone) {
  Rig rig;
  {
    AlertTone tone(rig.Clock(), rig.Output());
    tone.PlayTone(200, 1.0f);
    ASSERT_TRUE(rig.RunUntilQuiet());
    tone.PlayTone(37, 5.0f);
    ASSERT_TRUE(rig.Grant(3));
  }
  EXPECT_EQ(rig.Events(), (std::vector<Event>{{0, k200Hertz}, {33, 0}, {33, 32248}, {36, 0}}));
}

}  // namespace
