// AlertTone: a tone of a given pitch and length, sounded in the background.
//
// PlayTone starts a tone and returns while it sounds: the tone goes on in the background, timed
// in tone periods of the PC timer, for a length given in the timer's clock ticks. A tone asked for
// while another sounds waits behind it and follows it without a gap; PlayTone holds the caller
// back only while tones already wait, so that the caller never runs far ahead of what is heard.
// Silence, and the destructor, stop the tone at once, and no thread outlives the AlertTone.
// PlayTone throws FailureNumber::kIllegalFunctionCall or kOverflow for values out of range and
// places nothing then; Silence never fails.
//
// A tone that the output cannot make heard (no device at all), and one for which no thread can be
// had (a process limit, no memory), sounds without its timing: the output is set to it and stays
// so until Silence, and a tone asked for meanwhile takes its place at once. So a tone that cannot
// sound starts no thread. PlayTone raises nothing for that, and it allocates no memory of its own.
//
// The clock and the tone output are plain callables, so that the timing can be stepped by hand.
#ifndef KELVO_CONSOLE_ALERT_TONE_H_
#define KELVO_CONSOLE_ALERT_TONE_H_

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "console/tone_output.h"

class AlertTone {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // The time source of the background timing. `now` reads the clock; `wait_until` waits on
  // `wake`, whose mutex `lock` holds, as std::condition_variable::wait_until does: until the clock
  // reaches `deadline` or `wake` is notified, or for no reason at all. The timing looks at the
  // clock and at a stop request after each wait.
  struct Clock {
    std::function<TimePoint()> now;
    std::function<void(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                       TimePoint deadline)>
        wait_until;
  };

  // Sets the output to the pitch of divisor, as ToneOutput::Sound does: kPauseDivisor is a pause,
  // 0 switches it off. Gives false when nothing that it is given can ever be heard.
  using Output = std::function<bool(std::uint16_t divisor)>;

  // The steady clock and the machine's tone output, which is chosen at the first tone.
  explicit AlertTone(TerminalDevice& terminal);
  AlertTone(Clock clock, Output output);
  AlertTone(const AlertTone&) = delete;
  AlertTone& operator=(const AlertTone&) = delete;
  ~AlertTone();

  // Sounds `frequency` Hz (0 for a pause, else 37 to 32767) for `duration` clock ticks.
  void PlayTone(std::int16_t frequency, float duration);

  // Stops the sounding tone and drops the waiting ones; does nothing when quiet.
  void Silence() noexcept;

 private:
  struct Tone {
    std::uint16_t periods;
    std::uint16_t divisor;
  };
  // Tones that may wait behind the sounding one.
  static constexpr std::size_t kWaitingCapacity = 38;

  // One tone period of the timing; the mutex is held. Returns false when it has gone quiet.
  bool TakePeriod();
  // Switches the output off and resets the state; the mutex is held.
  void Quiet();
  void RunTiming(TimePoint start);

  // The machine's tone output, made and used only by the constructor that takes the terminal
  // device; it outlives the timing, which the destructor stops.
  std::optional<ToneOutput> device_;
  Clock clock_;
  Output output_;
  std::mutex mutex_;
  // Notified by the timing after each period, and by Silence for the timing.
  std::condition_variable period_done_;
  std::condition_variable wake_;
  // The waiting tones, first in first out: waiting_count_ of them from waiting_first_ on, round
  // the ring.
  std::array<Tone, kWaitingCapacity> waiting_{};
  std::size_t waiting_first_ = 0;
  std::size_t waiting_count_ = 0;
  std::uint16_t periods_left_ = 0;
  bool sounding_ = false;
  // Whether the background timing runs for the sounding tone; false for a tone without it.
  bool timed_ = false;
  // Whether the last tone given to the output can be heard.
  bool audible_ = false;
  // Set by Silence until the timing has ended.
  bool stop_ = false;
  std::thread timing_;
};

#endif  // KELVO_CONSOLE_ALERT_TONE_H_
