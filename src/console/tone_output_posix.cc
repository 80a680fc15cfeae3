#include "console/tone_output.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/bytes.h"

namespace {

// A Linux virtual console answers the keyboard type request; no other terminal does.
bool IsVirtualConsole(int fd) {
  char type = 0;
  return ioctl(fd, KDGKBTYPE, &type) == 0 && (type == KB_101 || type == KB_84);
}

// The console's tone facility takes the divisor of a 1193180 Hz timer, 0 for off. It refuses a
// process that neither has the console as its controlling terminal nor may configure terminals.
bool SetSpeaker(int fd, std::uint16_t divisor) {
  return ioctl(fd, KIOCSOUND, static_cast<unsigned long>(divisor)) == 0;
}

// The terminal whose speaker sounds, -1 while none does; the put-back routine switches it off.
std::atomic<int> g_sounding{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void SwitchOffSounding() noexcept {
  const int terminal = g_sounding.exchange(-1);
  if (terminal >= 0) SetSpeaker(terminal, 0);
}

}  // namespace

ToneOutput::~ToneOutput() {
  if (device_ == Device::kSpeaker) {
    SetPutBackSilencer(nullptr);
    g_sounding = -1;
    SetSpeaker(terminal_, 0);
  }
  if (opened_) close(terminal_);
}

bool ToneOutput::Sound(std::uint16_t divisor) {
  if (device_ == Device::kUnchosen) Choose();
  switch (device_) {
    case Device::kSpeaker: {
      const std::uint16_t pitch = divisor == kPauseDivisor ? 0 : divisor;
      // Named before it sounds, so that a signal at any point finds the speaker to switch off.
      if (pitch != 0) g_sounding = terminal_;
      SetSpeaker(terminal_, pitch);
      if (pitch == 0) g_sounding = -1;
      break;
    }
    case Device::kTerminalBell:
      if (divisor != 0 && divisor != kPauseDivisor) Bell();
      break;
    case Device::kUnchosen:
    case Device::kNone:
      break;
  }
  return device_ != Device::kNone;
}

void ToneOutput::Choose() {
  device_ = Device::kNone;
  if (terminal_device_.OutputIsTerminal()) {
    terminal_ = STDOUT_FILENO;
  } else {
    terminal_ = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0) return;
    opened_ = true;
  }
  device_ = IsVirtualConsole(terminal_) && SetSpeaker(terminal_, 0) ? Device::kSpeaker
                                                                    : Device::kTerminalBell;
  if (device_ == Device::kSpeaker) SetPutBackSilencer(SwitchOffSounding);
}

void ToneOutput::Bell() {
  if (!opened_) {
    terminal_device_.Write(kTextOf<kBell>);
    return;
  }
  while (write(terminal_, &kBell, 1) < 0 && errno == EINTR) {
  }
}
