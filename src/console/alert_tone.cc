#include "console/alert_tone.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>
#include <ratio>
#include <system_error>
#include <thread>
#include <utility>

#include "base/failure.h"
#include "console/terminal_device.h"
#include "console/tone_output.h"

namespace {

// A tone period is 2048 counts of the timer that the divisors count for; 32 periods make one clock
// tick of 65536 counts. A duration of d clock ticks sounds for round(22 * d) * 1.5 tone periods,
// at most kLongestCount.
using TonePeriods = std::chrono::duration<double, std::ratio<2048, kTimerHertz>>;

constexpr double kLongestDuration = 65535;    // clock ticks, after rounding
constexpr double kLongestCount = 65535;       // tone periods, before and after the factor of 1.5
constexpr double kOverflowDuration = 0x1p31;  // no longer a signed 32-bit whole number
constexpr double kPeriodsPerTick = 22;
constexpr std::int16_t kLowestFrequency = 37;

// The default rounding mode, which the program never changes, rounds halves to even.
double RoundHalfEven(double value) { return std::nearbyint(value); }

// How long a call that waits for the timing sleeps before it looks again, whether or not the
// timing woke it: a wake-up that the thread library loses costs no more than this.
constexpr std::chrono::milliseconds kLookAgain{5};

// The timing waits on its condition variable with the period's deadline, so that Silence wakes it
// at once and a wake-up that the thread library loses costs no more than the rest of a period.
// Nothing else takes part: no stop callback or atomic wait (MinGW's, under Wine, now and then lost
// the wake-up that ended such a wait, which had no deadline, and the end of the program waited for
// ever). Nothing is allocated, so that a timing that has started never fails for want of memory.
void WaitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
               AlertTone::TimePoint deadline) {
  wake.wait_until(lock, deadline);
}

}  // namespace

AlertTone::AlertTone(TerminalDevice& terminal)
    : AlertTone(
          Clock{.now = [] { return std::chrono::steady_clock::now(); }, .wait_until = WaitUntil},
          [this](std::uint16_t divisor) { return device_->Sound(divisor); }) {
  device_.emplace(terminal);
}

AlertTone::AlertTone(Clock clock, Output output)
    : clock_(std::move(clock)), output_(std::move(output)) {}

AlertTone::~AlertTone() { Silence(); }

void AlertTone::PlayTone(std::int16_t frequency, float duration) {
  if (std::signbit(duration)) throw Failure(FailureNumber::kIllegalFunctionCall);
  // A value whose upper 16 bits are all zero, below 2^-133, counts as zero.
  if ((std::bit_cast<std::uint32_t>(duration) >> 16) == 0) {
    Silence();
    return;
  }
  const double ticks = duration;
  if (std::isnan(ticks) || ticks >= kOverflowDuration) throw Failure(FailureNumber::kOverflow);
  if (RoundHalfEven(ticks) > kLongestDuration) throw Failure(FailureNumber::kIllegalFunctionCall);
  // The product is exact: a float has 24 significant bits and 22 needs 5 more.
  const auto t =
      static_cast<std::uint32_t>(std::min(RoundHalfEven(kPeriodsPerTick * ticks), kLongestCount));
  if (t == 0) return;

  std::unique_lock lock(mutex_);
  // The caller waits while two tones wait or the sounding tone has two or more periods left. The
  // wait lets the timing run; a call made while nothing sounds, or while nothing times the
  // tone that sounds, does not wait. With at most two tones ever waiting, the capacity of the
  // queue is never what holds a call back.
  while (timed_ &&
         !(waiting_count_ < 2 && periods_left_ < 2 && waiting_count_ < kWaitingCapacity)) {
    period_done_.wait_for(lock, kLookAgain);
  }
  std::uint16_t divisor = kPauseDivisor;
  if (frequency != 0) {
    if (frequency < kLowestFrequency) throw Failure(FailureNumber::kIllegalFunctionCall);
    divisor = static_cast<std::uint16_t>(kTimerHertz / frequency);
  }
  const auto periods =
      static_cast<std::uint16_t>(std::min(t + t / 2, static_cast<std::uint32_t>(kLongestCount)));
  waiting_[(waiting_first_ + waiting_count_) % kWaitingCapacity] = {periods, divisor};
  ++waiting_count_;
  if (sounding_ && timed_) return;

  // A tone that sounds without its timing gives way to this one at once.
  sounding_ = true;
  periods_left_ = 0;
  const TimePoint start = clock_.now();
  // The first period takes the tone at once, so it sounds before PlayTone returns.
  TakePeriod();
  timed_ = false;
  // A timing that ran out by itself has left the lock for good and only has to be joined.
  if (timing_.joinable()) timing_.join();
  if (!audible_) return;
  try {
    timing_ = std::thread([this, start] { RunTiming(start); });
    timed_ = true;
  } catch (const std::system_error&) {
    timed_ = false;
  } catch (const std::bad_alloc&) {
    timed_ = false;
  }
}

void AlertTone::Silence() noexcept {
  if (timing_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      wake_.notify_all();
    }
    timing_.join();
  }
  std::lock_guard lock(mutex_);
  stop_ = false;
  timed_ = false;
  Quiet();
}

bool AlertTone::TakePeriod() {
  if (periods_left_ != 0 && --periods_left_ != 0) return true;
  if (waiting_count_ == 0) {
    Quiet();
    return false;
  }
  const Tone next = waiting_[waiting_first_];
  waiting_first_ = (waiting_first_ + 1) % kWaitingCapacity;
  --waiting_count_;
  audible_ = output_(next.divisor);
  periods_left_ = next.periods;
  return true;
}

void AlertTone::Quiet() {
  if (!sounding_) return;
  output_(0);
  waiting_count_ = 0;
  periods_left_ = 0;
  sounding_ = false;
}

void AlertTone::RunTiming(TimePoint start) {
  KeepSignalsFromThisThread();
  std::unique_lock lock(mutex_);
  // Each deadline counts from the start, so the periods do not drift.
  for (std::uint64_t period = 1;; ++period) {
    const auto deadline = start + std::chrono::duration_cast<TimePoint::duration>(
                                      TonePeriods(static_cast<double>(period)));
    while (!stop_ && clock_.now() < deadline) clock_.wait_until(wake_, lock, deadline);
    if (stop_) return;
    const bool sounding = TakePeriod();
    period_done_.notify_all();
    if (!sounding) return;
  }
}
