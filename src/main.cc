// The entry point: runs the tagging run, hands every failure to the failure trap and ends the
// process, in this one place, with the exit status that the run or the trap gives. A process that
// cannot even hold back the memory for raising a failure gets the report at once.
#include <cstdlib>
#include <exception>
#include <new>

#include "base/failure.h"
#include "base/memory_reserve.h"
#include "console/alert_tone.h"
#include "console/terminal_device.h"
#include "console/text_console.h"
#include "files/start_up.h"
#include "run/failure_trap.h"
#include "run/tag_run.h"

namespace {

// What was thrown, as a failure of the table: running out of memory is
// FailureNumber::kOutOfMemory, and any other exception that is not a Failure already (a refusal of
// the system that the standard library reports, say) is a device error, kDeviceIoError. Called
// only while an exception is handled.
Failure CaughtFailure() noexcept {
  try {
    throw;
  } catch (const Failure& failure) {
    return failure;
  } catch (const std::bad_alloc&) {
    return Failure(FailureNumber::kOutOfMemory);
  } catch (...) {
    return Failure(FailureNumber::kDeviceIoError);
  }
}

// A failure raised while the trap is at work comes back to it; the trap then reports it, and the
// report raises nothing, so this ends after two rounds at most.
int Trap(FailureTrap& trap, Failure failure) {
  for (;;) {
    try {
      return trap.HandleFailure(failure);
    } catch (...) {
      failure = CaughtFailure();
    }
  }
}

// The last resort, for an exception that cannot reach the trap at all (one that no memory could be
// had for, when the reserve is gone and the runtime held none back): the terminal is put back and
// the process ends with the status of the report, without it, and without a core dump.
[[noreturn]] void PutTerminalBackAndExit() noexcept {
  PutTerminalBack();
  std::_Exit(kUnhandledExitStatus);
}

}  // namespace

int main() {
  OpenMissingStandardStreams();
  std::set_terminate(PutTerminalBackAndExit);
  const MemoryReserve reserve;
  TerminalDevice terminal;
  TextConsole console(terminal);
  AlertTone tone(terminal);
  TagRun run(console, tone);
  FailureTrap trap(run, console, tone);
  int status = 0;
  if (!reserve.Held()) {
    status = trap.ReportUnhandled(Failure(FailureNumber::kOutOfMemory));
  } else {
    try {
      status = run.Run();
    } catch (...) {
      status = Trap(trap, CaughtFailure());
    }
  }
  // The orderly end and the report have stopped the tone and restored the console already; what
  // a failure inside them cut short is made good here.
  tone.Silence();
  PutTerminalBack();
  return status;
}
