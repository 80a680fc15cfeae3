// The process around kelvo-tag's run: the signals that stop it, taken in one place; whether
// standard error is a terminal; the limit on open files; the arguments and the scratch space.
//
// BlockStopSignals, called before any thread is started, blocks SIGINT, SIGTERM and SIGHUP (and
// the wake-up signal) in every thread, so that none of them interrupts a call or ends the process
// midway: WaitForStopSignal takes them, in one thread. EndBySignal ends the process as the signal
// would have, with the default action put back.
#ifndef KELVO_TAG_PROCESS_H_
#define KELVO_TAG_PROCESS_H_

#include <cstddef>
#include <string>
#include <vector>

void BlockStopSignals() noexcept;
// Waits for a stop signal or for WakeSignalWaiter; gives the signal, or 0 for the wake-up.
int WaitForStopSignal() noexcept;
// A stop signal that is pending now, or 0; never waits.
int TakePendingStopSignal() noexcept;

// The thread that waits, named so that another thread can wake it.
class SignalWaiter {
 public:
  // The calling thread.
  SignalWaiter() noexcept;
  void Wake() const noexcept;

 private:
  unsigned long thread_;
};

[[noreturn]] void EndBySignal(int signal_number) noexcept;
// The signal's name, such as "SIGTERM".
std::string SignalName(int signal_number);

bool StandardErrorIsTerminal() noexcept;
// Raises the limit on open files to the most the process may have, and gives that limit.
std::size_t RaiseOpenFileLimit() noexcept;
// A write to a closed pipe fails instead of ending the process.
void IgnoreBrokenPipe() noexcept;
// Standard output and error take the program's bytes as they are, line feeds included, as on
// every system.
void WriteOutputAsBytes() noexcept;

// The command line's arguments as UTF-8 (on Windows from the wide command line, as the system
// holds it), the program's name first.
std::vector<std::string> CommandArguments(int argc, char** argv);
// Where scratch files go: TMPDIR, else /tmp; on Windows the user's temporary folder (TMP, TEMP).
std::string ScratchPath();

#endif  // KELVO_TAG_PROCESS_H_
