// TerminalDevice: the process's standard input and output as the console meets them, and the one
// place that puts the terminal back.
//
// Whether standard input and standard output are terminals, and the size of the window, are each
// decided once for the whole process. Write puts every byte out to standard output, waiting for
// an output that was set not to wait; a write that fails otherwise is ignored. TakeOver makes the
// terminal on standard output the console's: its settings are saved, echo is switched off and
// typed-ahead keys are kept for the shell (NOFLSH). From then until Release, PutTerminalBack
// writes the bytes given to TakeOver and restores the saved settings; WaitForKey covers its own
// single-key mode the same way.
//
// The device acts on the process's signals as their table says (base/process_signals.h). Every
// signal there whose default ends the process puts the terminal back and then ends it by the same
// signal. A stop signal (the suspend key) puts the terminal back and stops; when the process goes
// on, the terminal is taken again and a redraw is requested, since the terminal may have been used
// meanwhile. A signal that was ignored when the handlers came stays ignored.
//
// The device ignores those that the table marks as the console's to ignore: it keeps the process
// running on the interrupt keys and makes a write that cannot go out (a closed pipe, a file-size
// limit) fail instead of ending the process. There is one device
// per process: constructing a second while one exists throws FailureNumber::kIllegalFunctionCall
// and changes nothing. One implementation per platform sits beside this header.
#ifndef KELVO_CONSOLE_TERMINAL_DEVICE_H_
#define KELVO_CONSOLE_TERMINAL_DEVICE_H_

#include <chrono>
#include <cstddef>
#include <functional>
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
  // The window of the terminal on standard output; kSizeUntold's rows or columns where it tells
  // none.
  TerminalSize WindowSize() const;
  // Whether a line feed written to the terminal on standard output also returns the cursor to
  // the first column (the terminal's output turns it into CR LF); false where that is not known.
  bool LineFeedReturns() const;

  // Writes all of `bytes` to standard output, ignoring a failed write.
  void Write(std::string_view bytes);

  // Takes over the terminal on standard output, as described above; `put_back` (at most
  // kLongestPutBack bytes, else FailureNumber::kIllegalFunctionCall) is what the terminal needs
  // written to be put back. Does nothing when standard output is not a terminal or it is taken over
  // already.
  void TakeOver(std::string_view put_back);
  // Puts the terminal back and gives it up: the signals act as they did before.
  void Release();
  // Whether the terminal was taken again after a stop since the last call: what it shows is not
  // known any more, and the whole screen has to be drawn again.
  bool TakeRedrawRequest();

  // Pauses briefly, discards pending keys, reads one key from the terminal on standard input
  // without echo (its settings put back afterwards, also when a signal ends the process), and
  // discards any keys still pending. Calls `interrupted` whenever a signal that went on
  // interrupted the wait (after a stop, say). Returns at once when standard input is not a
  // terminal.
  void WaitForKey(const std::function<void()>& interrupted = {});

 private:
  // The size taken for a window that tells none.
  static constexpr TerminalSize kSizeUntold{24, 80};
  // The pause at the start of WaitForKey.
  static constexpr std::chrono::milliseconds kKeyPause{250};
};

// Puts the terminal back: the single-key mode of a key wait ended, the put-back bytes written
// and the settings of before the take-over restored, each at most once. Safe to call at any
// time, from a signal handler too, and when no device exists or nothing is taken over.
void PutTerminalBack() noexcept;

// A routine that PutTerminalBack calls too, each time, before anything else: the tone output's,
// which switches off a speaker that sounds, so that no tone outlives a signal that ends the
// process. It must be async-signal-safe; nullptr removes it.
using Silencer = void (*)() noexcept;
void SetPutBackSilencer(Silencer silencer) noexcept;

// Keeps the process's signals away from the calling thread, a background thread of the run, so
// that they are handled by the run's own thread.
void KeepSignalsFromThisThread() noexcept;

#endif  // KELVO_CONSOLE_TERMINAL_DEVICE_H_
