// TerminalDevice: the process's standard input and output as the console meets them, and the one
// place that puts the terminal back.
//
// Whether standard input and standard output are terminals, and the size of the window, are each
// decided once for the whole process. Write puts every byte out to standard output; a write that
// fails is ignored. TakeOver makes the terminal on standard output the console's: its settings
// are saved, echo is switched off and typed-ahead keys are kept for the shell (NOFLSH), and the
// signals that end the process put the terminal back before they end it. From then until Release,
// PutTerminalBack writes the bytes given to TakeOver and restores the saved settings; WaitForKey
// covers its own single-key mode the same way.
//
// The device keeps the process running on the interrupt keys and makes a write that cannot go
// out (a closed pipe, a file-size limit) fail instead of ending the process. There is one device
// per process: constructing a second while one exists throws FailureNumber::kIllegalFunctionCall
// and changes nothing. One implementation per platform sits beside this header.
#ifndef KELVO_CONSOLE_TERMINAL_DEVICE_H_
#define KELVO_CONSOLE_TERMINAL_DEVICE_H_

#include <cstddef>
#include <string_view>

#include "console/screen_geometry.h"

class TerminalDevice {
 public:
  // The longest put-back sequence that TakeOver keeps.
  static constexpr std::size_t kLongestPutBack = 64;

  TerminalDevice();
  // Releases the terminal if it is still taken over.
  ~TerminalDevice();
  TerminalDevice(const TerminalDevice&) = delete;
  TerminalDevice& operator=(const TerminalDevice&) = delete;

  bool InputIsTerminal() const;
  bool OutputIsTerminal() const;
  // The window of the terminal on standard output; 24 rows or 80 columns where it tells none.
  TerminalSize WindowSize() const;

  // Writes all of `bytes` to standard output, ignoring a failed write.
  void Write(std::string_view bytes);

  // Takes over the terminal on standard output, as described above; `put_back` (at most
  // kLongestPutBack bytes, else FailureNumber::kIllegalFunctionCall) is what the terminal needs
  // written to be put back. Does nothing when standard output is not a terminal or it is taken over
  // already.
  void TakeOver(std::string_view put_back);
  // Puts the terminal back and gives it up: the ending signals act as they did before.
  void Release();

  // Pauses briefly, discards pending keys, reads one key from the terminal on standard input
  // without echo (its settings put back afterwards, also when a signal ends the process), and
  // discards any keys still pending. Returns at once when standard input is not a terminal.
  void WaitForKey();
};

// Puts the terminal back: the single-key mode of a key wait ended, the put-back bytes written
// and the settings of before the take-over restored, each at most once. Safe to call at any
// time, from a signal handler too, and when no device exists or nothing is taken over.
void PutTerminalBack() noexcept;

#endif  // KELVO_CONSOLE_TERMINAL_DEVICE_H_
