// FailureTrap: what a failure does to the program.
//
// Once the banner is out (TagRun::IsArmed), the first failure ends the run the same way,
// whatever it was: a short alert tone, one message in red and the orderly end, exit status 0.
// A failure raised before that, or a second one while the trap is at work, gets the
// unhandled-failure report instead: the failure's text and where it was raised, and exit
// status 255. Both give the exit status for the entry point to end the process with; neither
// gives control back to the run. A failure raised by HandleFailure's own steps is handed back to
// it by the entry point, and then gets the report. The report raises nothing: a failure raised
// while it is written is dropped and the report goes on to its end, so it is written once.
#ifndef KELVO_RUN_FAILURE_TRAP_H_
#define KELVO_RUN_FAILURE_TRAP_H_

#include <array>
#include <cstddef>
#include <string_view>

#include "base/failure.h"

class AlertTone;
class TagRun;
class TextConsole;

// The exit status of a failure outside the red message: the report's.
inline constexpr int kUnhandledExitStatus = 255;

class FailureTrap {
 public:
  FailureTrap(TagRun& run, TextConsole& console, AlertTone& tone)
      : run_(run), console_(console), tone_(tone) {}
  FailureTrap(const FailureTrap&) = delete;
  FailureTrap& operator=(const FailureTrap&) = delete;

  [[nodiscard]] int HandleFailure(const Failure& failure);
  [[nodiscard]] int ReportUnhandled(const Failure& failure) noexcept;

 private:
  TagRun& run_;
  TextConsole& console_;
  AlertTone& tone_;
  bool handling_ = false;
};

// The report's first line: the failure's text, then the source file and line it was raised at,
// as in "File not found in module line_reader.cc at line N", N the number of that line. It is
// built in place, so that a report for want of memory needs none.
class ReportLine {
 public:
  explicit ReportLine(const Failure& failure) noexcept;

  std::string_view Text() const noexcept { return {bytes_.data(), size_}; }

 private:
  // Appends what fits of `part`.
  void Append(std::string_view part) noexcept;

  std::array<char, 160> bytes_{};
  std::size_t size_ = 0;
};

#endif  // KELVO_RUN_FAILURE_TRAP_H_
