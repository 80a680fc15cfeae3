// The terminal device on Linux and other POSIX systems: termios for the settings, sigaction for
// the signals, and everything the signal handlers reach kept in this file's own state.
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <iterator>
#include <thread>

#include "base/failure.h"
#include "console/terminal_device.h"

namespace {

constexpr auto kKeyPause = std::chrono::milliseconds(250);
constexpr TerminalSize kSizeUntold{24, 80};

// The signals whose default ends the process, which put the terminal back before they end it.
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP};

// The device, and the state that the put-back routine and the signal handlers reach. The flags
// are lock-free atomics, which a signal handler may read and change.
static_assert(std::atomic<bool>::is_always_lock_free);
bool g_device_exists = false;
bool g_taken = false;
// Set while the put-back bytes and the saved output settings still have to be put back.
std::atomic<bool> g_output_armed{false};
bool g_output_settings_saved = false;
termios g_output_settings;
char g_put_back[TerminalDevice::kLongestPutBack];
std::size_t g_put_back_size = 0;
// Set while a key wait holds standard input in single-key mode.
std::atomic<bool> g_key_armed{false};
termios g_key_settings;
bool g_handlers_installed = false;
struct sigaction g_previous[std::size(kEndingSignals)];

void WriteSafely(const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(STDOUT_FILENO, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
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

extern "C" void OnEndingSignal(int signal_number) {
  PutTerminalBack();
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  // Blocked while the handler runs, the signal ends the process as the handler returns.
  raise(signal_number);
}

void InstallSignalHandlers() {
  if (g_handlers_installed) return;
  struct sigaction action {};
  action.sa_handler = OnEndingSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : kEndingSignals) sigaddset(&action.sa_mask, signal_number);
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    sigaction(kEndingSignals[i], &action, &g_previous[i]);
    // A signal that was ignored (a hang-up under nohup) stays ignored.
    if (g_previous[i].sa_handler == SIG_IGN) sigaction(kEndingSignals[i], &g_previous[i], nullptr);
  }
  g_handlers_installed = true;
}

void RemoveSignalHandlers() {
  if (!g_handlers_installed) return;
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    sigaction(kEndingSignals[i], &g_previous[i], nullptr);
  }
  g_handlers_installed = false;
}

}  // namespace

void PutTerminalBack() noexcept {
  const int saved_errno = errno;
  if (g_key_armed.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &g_key_settings);
  if (g_output_armed.exchange(false)) {
    WriteSafely(g_put_back, g_put_back_size);
    if (g_output_settings_saved) tcsetattr(STDOUT_FILENO, TCSANOW, &g_output_settings);
  }
  errno = saved_errno;
}

TerminalDevice::TerminalDevice() {
  if (g_device_exists) throw Failure(FailureNumber::kIllegalFunctionCall);
  g_device_exists = true;
  // The interrupt keys do not stop the program, and a write to a closed pipe or past the
  // file-size limit fails instead of ending the process.
  Ignore(SIGINT);
  Ignore(SIGPIPE);
  Ignore(SIGXFSZ);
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

void TerminalDevice::Write(std::string_view bytes) { WriteSafely(bytes.data(), bytes.size()); }

void TerminalDevice::TakeOver(std::string_view put_back) {
  if (put_back.size() > kLongestPutBack) throw Failure(FailureNumber::kIllegalFunctionCall);
  if (g_taken || !OutputIsTerminal()) return;
  std::copy(put_back.begin(), put_back.end(), g_put_back);
  g_put_back_size = put_back.size();
  termios settings{};
  g_output_settings_saved = tcgetattr(STDOUT_FILENO, &settings) == 0;
  g_output_settings = settings;
  g_output_armed = true;
  g_taken = true;
  InstallSignalHandlers();
  if (!g_output_settings_saved) return;
  settings.c_lflag |= NOFLSH;
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(STDOUT_FILENO, TCSANOW, &settings);
}

void TerminalDevice::Release() {
  PutTerminalBack();
  g_taken = false;
  RemoveSignalHandlers();
}

void TerminalDevice::WaitForKey() {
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
  g_key_settings = before;
  g_key_armed = true;
  InstallSignalHandlers();
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  char key = 0;
  while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
  if (g_key_armed.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &before);
  tcflush(STDIN_FILENO, TCIFLUSH);
}
