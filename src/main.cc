// The entry point: runs the tagging run and hands every failure to the failure trap.
#include "console/alert_tone.h"
#include "console/text_console.h"
#include "base/failure.h"
#include "run/failure_trap.h"
#include "run/tag_run.h"

namespace {

// A failure raised while the trap is at work comes back to it; the trap then reports it.
[[noreturn]] void Trap(FailureTrap& trap, Failure failure) {
  for (;;) {
    try {
      trap.HandleFailure(failure);
    } catch (const Failure& next) {
      failure = next;
    }
  }
}

}  // namespace

int main() {
  TextConsole console;
  AlertTone tone;
  TagRun run(console, tone);
  FailureTrap trap(run, console, tone);
  try {
    run.Run();
  } catch (const Failure& failure) {
    Trap(trap, failure);
  }
}
