// The terminal device on Linux and other POSIX systems: termios for the settings, sigaction for
// the signals, poll for an output or input that does not wait by itself, and everything the
// signal handlers reach kept in this file's own state.
#include "console/terminal_device.h"

#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "base/failure.h"
#include "base/process_signals.h"

namespace {

// The signals of the process that the device handles: all but those it ignores. After the
// terminal is put back, an ending one ends the process and a stop stops it; when the process goes
// on (SIGCONT), the terminal is taken again.
bool Handled(const ProcessSignal& signal) { return !signal.console_ignores; }

SignalDefault DefaultOf(int signal_number) {
  for (const ProcessSignal& signal : ProcessSignals()) {
    if (signal.number == signal_number) return signal.by_default;
  }
  return SignalDefault::kEnds;
}

// The device, and the state that the put-back routine and the signal handlers reach. The flags
// that a handler reads or changes are lock-free atomics.
static_assert(std::atomic<bool>::is_always_lock_free);
bool g_device_exists = false;
// Set from TakeOver to Release.
std::atomic<bool> g_taken{false};
// Set while the put-back bytes and the saved output settings still have to be put back.
std::atomic<bool> g_output_armed{false};
bool g_output_settings_saved = false;
termios g_output_settings;  // as found
termios g_taken_settings;   // as the device sets them
char g_put_back[TerminalDevice::kLongestPutBack];
std::size_t g_put_back_size = 0;
// Set while a key wait holds standard input in single-key mode, and while that mode still has to
// be ended.
std::atomic<bool> g_key_waiting{false};
std::atomic<bool> g_key_armed{false};
termios g_key_settings;  // before the key wait
termios g_raw_settings;  // during the key wait
// Set when the terminal was taken again after a stop.
std::atomic<bool> g_redraw_requested{false};
std::atomic<Silencer> g_silencer{nullptr};
bool g_handlers_installed = false;
struct sigaction g_previous[NSIG];  // by signal number
struct sigaction g_handler_action;

// Waits until `fd` can take (`events` POLLOUT) or give (POLLIN) more, or has failed.
void WaitFor(int fd, short events) {
  pollfd ready{fd, events, 0};
  poll(&ready, 1, -1);
}

// Async-signal-safe.
void WriteSafely(const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(STDOUT_FILENO, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      // An output set not to wait: wait here instead, so that no byte is dropped.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        WaitFor(STDOUT_FILENO, POLLOUT);
        continue;
      }
      return;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

void Ignore(int signal_number) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(signal_number, &ignore, nullptr);
}

// Takes the terminal again after a stop, as TakeOver and a key wait left it; async-signal-safe.
void TakeAgain() {
  if (g_taken) {
    if (g_output_settings_saved) tcsetattr(STDOUT_FILENO, TCSANOW, &g_taken_settings);
    g_output_armed = true;
    g_redraw_requested = true;
  }
  if (g_key_waiting) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_raw_settings);
    g_key_armed = true;
  }
}

// Raises `signal_number` with its default action, which acts as soon as it is unblocked here;
// for a stop signal the process goes on after it once continued.
void ActByDefault(int signal_number) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  sigprocmask(SIG_BLOCK, &only, nullptr);
  sigaction(signal_number, &g_handler_action, nullptr);
}

extern "C" void OnHandledSignal(int signal_number) {
  const int saved_errno = errno;
  if (DefaultOf(signal_number) != SignalDefault::kContinues) {
    PutTerminalBack();
    ActByDefault(signal_number);
  }
  // Only a stop or a continue comes back here. A stop that the system passes over (in a process
  // group that no shell controls) comes back at once.
  TakeAgain();
  errno = saved_errno;
}

// Blocks every handled signal while it lives, so that no handler comes between the steps of
// taking the terminal or putting it back.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const ProcessSignal& signal : ProcessSignals()) {
      if (Handled(signal)) sigaddset(&held, signal.number);
    }
    sigprocmask(SIG_BLOCK, &held, &before_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
};

void InstallSignalHandlers() {
  if (g_handlers_installed) return;
  g_handler_action = {};
  g_handler_action.sa_handler = OnHandledSignal;
  sigemptyset(&g_handler_action.sa_mask);
  for (const ProcessSignal& signal : ProcessSignals()) {
    if (Handled(signal)) sigaddset(&g_handler_action.sa_mask, signal.number);
  }
  for (const ProcessSignal& signal : ProcessSignals()) {
    if (!Handled(signal)) continue;
    struct sigaction& previous = g_previous[signal.number];
    sigaction(signal.number, &g_handler_action, &previous);
    // A signal that was ignored (a hang-up under nohup) stays ignored.
    if (previous.sa_handler == SIG_IGN) sigaction(signal.number, &previous, nullptr);
  }
  g_handlers_installed = true;
}

void RemoveSignalHandlers() {
  if (!g_handlers_installed) return;
  for (const ProcessSignal& signal : ProcessSignals()) {
    if (Handled(signal)) sigaction(signal.number, &g_previous[signal.number], nullptr);
  }
  g_handlers_installed = false;
}

}  // namespace

void PutTerminalBack() noexcept {
  const int saved_errno = errno;
  if (const Silencer silencer = g_silencer.load()) silencer();
  if (g_key_armed.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &g_key_settings);
  if (g_output_armed.exchange(false)) {
    WriteSafely(g_put_back, g_put_back_size);
    if (g_output_settings_saved) tcsetattr(STDOUT_FILENO, TCSANOW, &g_output_settings);
  }
  errno = saved_errno;
}

void SetPutBackSilencer(Silencer silencer) noexcept { g_silencer = silencer; }

void KeepSignalsFromThisThread() noexcept {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

TerminalDevice::TerminalDevice() {
  if (g_device_exists) throw Failure(FailureNumber::kIllegalFunctionCall);
  g_device_exists = true;
  for (const ProcessSignal& signal : ProcessSignals()) {
    if (signal.console_ignores) Ignore(signal.number);
  }
}

TerminalDevice::~TerminalDevice() {
  Release();
  g_device_exists = false;
}

bool TerminalDevice::InputIsTerminal() const {
  static const bool terminal = isatty(STDIN_FILENO) == 1;
  return terminal;
}

bool TerminalDevice::OutputIsTerminal() const {
  static const bool terminal = isatty(STDOUT_FILENO) == 1;
  return terminal;
}

TerminalSize TerminalDevice::WindowSize() const {
  static const TerminalSize size = [] {
    TerminalSize told = kSizeUntold;
    winsize window{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) == 0) {
      if (window.ws_row > 0) told.rows = window.ws_row;
      if (window.ws_col > 0) told.columns = window.ws_col;
    }
    return told;
  }();
  return size;
}

bool TerminalDevice::LineFeedReturns() const {
  static const bool returns = [] {
    termios settings{};
    if (tcgetattr(STDOUT_FILENO, &settings) != 0) return false;
    const tcflag_t output = settings.c_oflag;
    return (output & OPOST) != 0 && (output & ONLCR) != 0 && (output & ONLRET) == 0;
  }();
  return returns;
}

void TerminalDevice::Write(std::string_view bytes) { WriteSafely(bytes.data(), bytes.size()); }

void TerminalDevice::TakeOver(std::string_view put_back) {
  if (put_back.size() > kLongestPutBack) throw Failure(FailureNumber::kIllegalFunctionCall);
  if (g_taken || !OutputIsTerminal()) return;
  const SignalsHeld held;
  std::copy(put_back.begin(), put_back.end(), g_put_back);
  g_put_back_size = put_back.size();
  termios settings{};
  g_output_settings_saved = tcgetattr(STDOUT_FILENO, &settings) == 0;
  g_output_settings = settings;
  settings.c_lflag |= NOFLSH;
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  g_taken_settings = settings;
  g_output_armed = true;
  g_taken = true;
  InstallSignalHandlers();
  if (g_output_settings_saved) tcsetattr(STDOUT_FILENO, TCSANOW, &g_taken_settings);
}

void TerminalDevice::Release() {
  // The handlers come with the terminal taken or a key wait; without them nothing is taken and
  // no handler can come between the steps, so a redirected run holds off no signal here.
  if (!g_handlers_installed) {
    PutTerminalBack();
    return;
  }
  const SignalsHeld held;
  PutTerminalBack();
  g_taken = false;
  g_redraw_requested = false;
  RemoveSignalHandlers();
}

bool TerminalDevice::TakeRedrawRequest() { return g_redraw_requested.exchange(false); }

void TerminalDevice::WaitForKey(const std::function<void()>& interrupted) {
  if (!InputIsTerminal()) return;
  std::this_thread::sleep_for(kKeyPause);
  tcflush(STDIN_FILENO, TCIFLUSH);
  termios before{};
  if (tcgetattr(STDIN_FILENO, &before) != 0) return;
  termios raw = before;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  {
    const SignalsHeld held;
    g_key_settings = before;
    g_raw_settings = raw;
    g_key_waiting = true;
    g_key_armed = true;
    InstallSignalHandlers();
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  for (;;) {
    char key = 0;
    if (read(STDIN_FILENO, &key, 1) >= 0) break;
    if (errno == EINTR) {
      if (interrupted) interrupted();
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      WaitFor(STDIN_FILENO, POLLIN);
    } else {
      break;
    }
  }
  {
    const SignalsHeld held;
    g_key_waiting = false;
    if (g_key_armed.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &before);
  }
  tcflush(STDIN_FILENO, TCIFLUSH);
}
