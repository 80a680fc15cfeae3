// AlertTone: a tone of a given pitch and length, sounded in the background.
//
// PlayTone starts a tone and returns at once; the tone goes on while the caller continues, timed by
// a background thread that ticks once per tone period of 2048 / 1193180 s (32 periods make one
// clock tick of 65536 / 1193180 s). A duration counts in clock ticks and becomes
// round(22 * d) * 1.5 tone periods, at most 65535. A tone asked for while another sounds waits
// behind it and follows it without a gap; PlayTone holds the caller only while two tones wait or
// the sounding tone has two or more periods left. Silence, and the destructor, stop the tone at
// once and join the thread, so no thread outlives the AlertTone. PlayTone throws Failure 5 or 6 for
// values out of range and places nothing then; Silence never fails.
//
// The clock and the tone output are plain callables, so that the timing can be stepped by hand.
#ifndef KELVO_CONSOLE_ALERT_TONE_H_
#define KELVO_CONSOLE_ALERT_TONE_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

class AlertTone {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // The time source of the background timing. `now` reads the clock; `sleep_until` blocks until
  // the clock reaches `deadline` and returns true, or returns false as soon as `stop` is requested.
  struct Clock {
    std::function<TimePoint()> now;
    std::function<bool(std::stop_token stop, TimePoint deadline)> sleep_until;
  };

  // Sets the output to the pitch 1193180 / divisor Hz; divisor 18 is a pause, 0 switches it off.
  using Output = std::function<void(std::uint16_t divisor)>;

  // The steady clock and the machine's tone output, which is chosen at the first tone.
  AlertTone();
  AlertTone(Clock clock, Output output);
  AlertTone(const AlertTone&) = delete;
  AlertTone& operator=(const AlertTone&) = delete;
  ~AlertTone();

  // Sounds `frequency` Hz (0 for a pause, else 37 to 32767) for `duration` clock ticks.
  void PlayTone(std::int16_t frequency, float duration);

  // Stops the sounding tone and drops the waiting ones; does nothing when quiet.
  void Silence();

 private:
  struct Tone {
    std::uint16_t periods;
    std::uint16_t divisor;
  };

  // One tone period of the timing; the mutex is held. Returns false when it has gone quiet.
  bool TakePeriod();
  // Switches the output off and resets the state; the mutex is held.
  void Quiet();
  void RunTiming(std::stop_token stop, TimePoint start);

  Clock clock_;
  Output output_;
  std::mutex mutex_;
  std::condition_variable period_done_;
  std::deque<Tone> waiting_;
  std::uint16_t periods_left_ = 0;
  bool sounding_ = false;
  std::jthread timing_;
};

#endif  // KELVO_CONSOLE_ALERT_TONE_H_
