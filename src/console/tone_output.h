// ToneOutput: the device that makes the alert tone heard.
//
// Sound(q) sets the pitch to kTimerHertz / q Hz; q = kPauseDivisor is a pause and sounds nothing,
// q = 0 switches the output off. The device is chosen at the first call and kept for the life of
// the object: the terminal is standard output when the TerminalDevice finds it a terminal, else the
// controlling terminal if it can be opened. On a Linux virtual console the PC speaker sounds
// through the console's tone facility, which takes q itself; on any other terminal the bell is rung
// once each time a tone other than a pause starts; with no terminal, nothing sounds. On Windows the
// terminal is the console, and the tone is its bell. Nothing ever goes to a standard output that
// is not a terminal. Sound never fails: a device that refuses a tone leaves it unheard. It gives
// whether there is a device at all, so that a tone that nothing can make heard need not be timed.
// A speaker that sounds is switched off by PutTerminalBack too, so that a signal that ends the
// process mid-tone leaves it silent.
#ifndef KELVO_CONSOLE_TONE_OUTPUT_H_
#define KELVO_CONSOLE_TONE_OUTPUT_H_

#include <cstdint>

#include "console/terminal_device.h"

// The timer whose divisor sets the pitch counts at this many hertz.
inline constexpr std::int32_t kTimerHertz = 1193180;
// The divisor of a pause: a pitch above hearing, which sounds nothing.
inline constexpr std::uint16_t kPauseDivisor = 18;

class ToneOutput {
 public:
  explicit ToneOutput(TerminalDevice& terminal) : terminal_device_(terminal) {}
  ToneOutput(const ToneOutput&) = delete;
  ToneOutput& operator=(const ToneOutput&) = delete;
  // Switches the speaker off and closes the controlling terminal if it was opened.
  ~ToneOutput();

  // False when no device was found: nothing that Sound is ever given can be heard.
  bool Sound(std::uint16_t divisor);

 private:
  enum class Device { kUnchosen, kSpeaker, kTerminalBell, kNone };

  void Choose();
  // Rings the bell of the chosen terminal once.
  void Bell();

  TerminalDevice& terminal_device_;
  Device device_ = Device::kUnchosen;
  int terminal_ = -1;
  bool opened_ = false;
};

#endif  // KELVO_CONSOLE_TONE_OUTPUT_H_
