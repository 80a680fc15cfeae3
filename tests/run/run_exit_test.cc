// The ways out of the built program when the machine refuses it something: no thread for the
// tone's timing, no memory at any allocation or at start-up, a failing close while the report is
// written. Each ends through the trap or the report, with the terminal put back; where not even an
// exception can be thrown, the last resort puts the terminal back and ends with the report's
// status, never by a signal. A signal that ends the program mid-tone
// leaves the speaker off. And the binary names no path of the
// checkout it was built in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "run/failure_trap.h"
#include "support/child_process.h"
#include "support/emulator.h"
#include "support/privileges.h"
#include "support/program_copy.h"
#include "support/pty_session.h"
#include "support/redirected_run.h"
#include "support/scratch_dir.h"

namespace {

constexpr TerminalSize kWindow{25, 80};
const std::string kDescription = "Line one\r\nLine two\r\n";
const std::string kTag = "TAG";
constexpr std::string_view kMessage = "File_id.Diz or Kelvo.Cnf not found!";
constexpr int kRed = 4;

std::string Dump(const Emulator& emulator) {
  std::string dump;
  for (int row = 1; row <= emulator.Size().rows; ++row) {
    dump += "\n  " + std::to_string(row) + "|" + emulator.RowText(row);
  }
  return dump;
}

// The row that shows `text` at its start, 0 when none does.
int RowStartingWith(const Emulator& emulator, std::string_view text) {
  for (int row = 1; row <= emulator.Size().rows; ++row) {
    if (emulator.RowText(row).starts_with(text)) return row;
  }
  return 0;
}

// Whether what the terminal received leaves it as it was before the program: each mode that the
// program set (hidden cursor, autowrap off, a scrolling region, a colour) was set back after the
// last time it was set.
testing::AssertionResult PutBack(std::string_view received) {
  const struct {
    const char* what;
    std::regex set;
    std::regex reset;
  } modes[] = {
      {"cursor shown", std::regex("\x1b\\[\\?25l"), std::regex("\x1b\\[\\?25h")},
      {"autowrap on", std::regex("\x1b\\[\\?7l"), std::regex("\x1b\\[\\?7h")},
      {"scrolling region reset", std::regex("\x1b\\[[0-9]+;[0-9]+r"), std::regex("\x1b\\[r")},
      {"colours reset", std::regex("\x1b\\[0;[0-9;]+m"), std::regex("\x1b\\[0m")},
  };
  const std::string bytes(received);
  std::string faults;
  for (const auto& mode : modes) {
    std::ptrdiff_t last_set = -1;
    std::ptrdiff_t last_reset = -1;
    for (std::sregex_iterator it(bytes.begin(), bytes.end(), mode.set), end; it != end; ++it) {
      last_set = it->position();
    }
    for (std::sregex_iterator it(bytes.begin(), bytes.end(), mode.reset), end; it != end; ++it) {
      last_reset = it->position();
    }
    if (last_set >= 0 && last_reset < last_set) faults += std::string("\n  not ") + mode.what;
  }
  if (faults.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << faults;
}

// The terminal's local modes and input modes are as they were before the program ran.
void ExpectSettingsPutBack(const PtySession& session) {
  EXPECT_EQ(session.Settings().c_lflag, session.InitialSettings().c_lflag);
  EXPECT_EQ(session.Settings().c_iflag, session.InitialSettings().c_iflag);
}

// Becomes user 65534 and takes away every further process and thread. The user is changed
// first: a process whose user has more processes than its limit allows may not start a program.
bool LoseThreads() {
  const rlimit none{0, 0};
  return BecomeNobody() == 0 && setrlimit(RLIMIT_NPROC, &none) == 0;
}

TEST(RunExit, ToneWithoutAThreadStillEndsThroughTheTrap) {
  // Whether the limit holds here: a child that has lost its threads tries to start one.
  ChildProcess probe([] {
    if (!LoseThreads()) return 2;
    try {
      std::thread([] {}).join();
      return 1;
    } catch (const std::system_error&) {
      return 0;
    }
  });
  const int probed = probe.Wait();
  if (probed == 2) GTEST_SKIP() << "cannot become user 65534 with no processes here";
  if (probed != 0) GTEST_SKIP() << "user 65534 still starts threads under RLIMIT_NPROC 0 here";

  const ProgramCopy program(KelvoBinary());
  ScratchDir dir;
  dir.Write("file_id.diz", kDescription);  // and no kelvo.cnf
  ASSERT_EQ(chown(dir.Path().c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chown((dir.Path() / "file_id.diz").c_str(), kNobody, kNobody), 0);
  // The leak check of the sanitizers needs a thread of its own at the end.
  PtySession session(program.Path(), dir.Path(), kWindow,
                     {.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}}, .before_exec = [] {
                        if (!LoseThreads()) _exit(125);
                      }});
  ASSERT_TRUE(session.FeedUntilExit()) << Dump(session.Screen());
  EXPECT_EQ(session.ExitStatus(), 0);
  const Emulator& screen = session.Screen();
  const int message_row = RowStartingWith(screen, kMessage);
  ASSERT_EQ(message_row, 5) << Dump(screen);
  EXPECT_EQ(screen.RowText(message_row), kMessage);
  EXPECT_EQ(screen.At(message_row, 1).foreground, TerminalColourIndex(kRed));
  EXPECT_EQ(screen.Bells(), 1);
  EXPECT_TRUE(screen.CursorVisible());
  EXPECT_TRUE(PutBack(session.Received()));
  ExpectSettingsPutBack(session);
  EXPECT_EQ(dir.Read("file_id.diz"), kDescription);
}

// SIGTERM the moment the trap's tone switches a virtual console's speaker on: the process ends
// by the signal with the terminal put back, and the speaker is off, not sounding for good.
TEST(RunExit, EndingSignalWhileTheSpeakerSoundsSwitchesItOff) {
  ScratchDir dir;
  dir.Write("file_id.diz", kDescription);  // and no kelvo.cnf
  const std::filesystem::path log = dir.Path() / "speaker.log";
  PtySession session(KelvoBinary(), dir.Path(), kWindow,
                     {.environment = {{"LD_PRELOAD", SPEAKER_SHIM},
                                      {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                                      {"KELVO_SPEAKER_LOG", log.string()}}});
  ASSERT_TRUE(session.FeedUntilExit()) << Dump(session.Screen());
  EXPECT_EQ(session.ExitStatus(), 128 + SIGTERM);
  std::ifstream in(log);
  std::vector<unsigned long> pitches;
  for (unsigned long pitch = 0; in >> pitch;) pitches.push_back(pitch);
  ASSERT_FALSE(pitches.empty());
  EXPECT_TRUE(std::any_of(pitches.begin(), pitches.end(), [](unsigned long p) { return p != 0; }));
  EXPECT_EQ(pitches.back(), 0u);
  EXPECT_TRUE(PutBack(session.Received()));
  ExpectSettingsPutBack(session);
  EXPECT_EQ(dir.Read("file_id.diz"), kDescription);
}

// A failure run starts a thread for the tone's timing only where the tone can be heard: with a
// terminal to ring. Redirected, with no controlling terminal, nothing can sound, and the trap's
// tone starts none, so the end of the run waits for no thread.
TEST(RunExit, FailureRunStartsAThreadOnlyForAToneThatCanSound) {
  const struct {
    const char* title;
    bool controlling_terminal;
    int threads;
  } table[] = {
      {"redirected, a controlling terminal to ring", true, 1},
      {"redirected, no terminal at all", false, 0},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.title);
    ScratchDir dir;
    dir.Write("file_id.diz", kDescription);  // and no kelvo.cnf
    const std::filesystem::path log = dir.Path() / "threads.log";
    const std::vector<std::pair<std::string, std::string>> environment = {
        {"LD_PRELOAD", THREAD_COUNT_SHIM},
        {"ASAN_OPTIONS", "verify_asan_link_order=0"},
        {"KELVO_THREAD_LOG", log.string()}};
    std::string output;
    if (row.controlling_terminal) {
      const std::string redirected = (dir.Path() / "output").string();
      PtySession session(KelvoBinary(), dir.Path(), kWindow,
                         {.environment = environment, .before_exec = [&redirected] {
                            const int fd = open(redirected.c_str(), O_WRONLY | O_CREAT, 0644);
                            if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(125);
                          }});
      ASSERT_TRUE(session.FeedUntilExit());
      EXPECT_EQ(session.ExitStatus(), 0);
      output = dir.Read("output");
    } else {
      const ProgramResult result = RunProgram(KelvoBinary(), {}, dir.Path(), [&environment] {
        if (setsid() < 0) _exit(125);
        for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
      });
      EXPECT_EQ(result.exit_status, 0);
      output = result.output;
    }
    EXPECT_EQ(output, kBannerRow + kFoundRow + "Line one\r\nLine two\r\n" + kFailureMessageRow);
    std::ifstream in(log);
    const auto threads =
        std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
    EXPECT_EQ(threads, row.threads);
  }
}

// The environment that makes malloc fail after `granted` allocations, marking the refusal; with
// `before_main`, every allocation before the entry point fails too.
std::vector<std::pair<std::string, std::string>> AllocationFault(long granted, bool before_main,
                                                                 const ScratchDir& marks) {
  return {{"LD_PRELOAD", ALLOC_FAULT_SHIM},
          {"ALLOC_FAULT_AFTER", std::to_string(granted)},
          {"ALLOC_FAULT_BEFORE_MAIN", before_main ? "1" : "0"},
          {"ALLOC_FAULT_MARK", (marks.Path() / "refused").string()}};
}

// A bound on the allocations of one run, far above what a run makes; only a fault reaches it.
constexpr long kAllocationBound = 5000;

// The report of a failure for want of memory, alone on its line: the description's lines hold
// neither text.
const std::regex kMemoryReport(
    "\r\n(Out of memory|Out of string space) in module [a-z_]+\\.cc at line [0-9]+\r\n");

TEST(RunExit, RunOutOfMemoryAtEveryAllocationEndsThroughTheTrapOrTheReport) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' allocator cannot be replaced by a preloaded one";
#endif
  const struct {
    const char* title;
    bool on_terminal;
    // No memory before the entry point either, so that the C++ runtime holds none back for
    // throwing: an exception may find no memory at all, and the last resort ends the process
    // with the report's status.
    bool before_main;
  } modes[] = {
      {"on a terminal", true, false},
      {"redirected", false, false},
      {"on a terminal, no memory held back for throwing", true, true},
  };
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.title);
    long granted = 0;
    for (; granted < kAllocationBound; ++granted) {
      SCOPED_TRACE("allocations granted: " + std::to_string(granted));
      ScratchDir dir;
      ScratchDir marks;
      dir.Write("file_id.diz", kDescription);
      dir.Write("kelvo.cnf", kTag + "\r\n");
      const auto environment = AllocationFault(granted, mode.before_main, marks);
      int status = -1;
      if (mode.on_terminal) {
        // Standard input from /dev/null, so that the report does not wait for a key; no core
        // file for an aborted run.
        PtySession session(KelvoBinary(), dir.Path(), kWindow,
                           {.input_from_null = true, .environment = environment, .before_exec = [] {
                              const rlimit none{0, 0};
                              setrlimit(RLIMIT_CORE, &none);
                            }});
        ASSERT_TRUE(session.FeedUntilExit()) << Dump(session.Screen());
        status = session.ExitStatus().value_or(-1);
        EXPECT_TRUE(session.Screen().CursorVisible());
        EXPECT_TRUE(PutBack(session.Received()));
        ExpectSettingsPutBack(session);
      } else {
        const ProgramResult result = RunProgram(KelvoBinary(), {}, dir.Path(), [&] {
          for (const auto& [variable, value] : environment) {
            setenv(variable.c_str(), value.c_str(), 1);
          }
        });
        status = result.exit_status;
        if (status == kUnhandledExitStatus) {
          const auto reports = std::distance(
              std::sregex_iterator(result.output.begin(), result.output.end(), kMemoryReport),
              std::sregex_iterator());
          EXPECT_EQ(reports, 1) << result.output;
        } else {
          EXPECT_TRUE(result.output.ends_with(kFailureMessageRow) ||
                      result.output.ends_with(kDoneRow))
              << result.output;
        }
      }
      EXPECT_TRUE(status == 0 || status == kUnhandledExitStatus) << "exit status " << status;
      const std::string description = dir.Read("file_id.diz");
      EXPECT_TRUE(description == kDescription || description == kDescription + kTag + "\r\n")
          << description;
      if (!marks.Exists("refused")) {
        if (granted == 0) GTEST_SKIP() << "the program takes no preloaded allocator (static)";
        // The run came through every allocation it makes: it is tagged.
        EXPECT_EQ(status, 0);
        EXPECT_EQ(description, kDescription + kTag + "\r\n");
        break;
      }
    }
    EXPECT_LT(granted, kAllocationBound) << "every run had an allocation refused";
  }
}

// A run of `program` in `directory` under an address-space limit of `limit` bytes, its standard
// output going to `output`, its standard input from /dev/null and its standard error (where the
// loader says why it refused) to /dev/null too, and no core file.
// kExecRefused when the kernel refused to start the program and gave the refusal back.
constexpr int kExecRefused = 126;

int RunUnderAddressLimit(const std::filesystem::path& program,
                         const std::filesystem::path& directory,
                         const std::filesystem::path& output, rlim_t limit) {
  const std::string path = program.string();
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
  ChildProcess child([&] {
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(in, STDIN_FILENO) < 0 ||
        dup2(in, STDERR_FILENO) < 0 || chdir(directory.c_str()) != 0) {
      return 124;
    }
    const rlimit none{0, 0};
    const rlimit address_space{limit, limit};
    if (setrlimit(RLIMIT_CORE, &none) != 0 || setrlimit(RLIMIT_AS, &address_space) != 0) return 124;
    execve(argv[0], argv, environ);
    return kExecRefused;
  });
  return child.Wait();
}

// The address-space limit swept up in steps of a page, from where the program cannot even be
// loaded to where it tags the file, for the program with the C library shared and for the static
// release build. Low down, the kernel ends the process before its first instruction (by SIGSEGV);
// above that, the dynamic loader of the shared build exits with 127, and the C library's own
// start-up in the static build exits with 127 or dies by SIGSEGV (it cannot allocate its search
// paths), all before the program's code runs, writing nothing. From the loader's refusal on, or
// once the program has run at a lower limit, every run must end by an exit status: the report for
// want of memory (255) or an orderly end (0), never an abort or another signal, with file_id.diz as
// it was or tagged. Where the program gave the report, the same limit on a terminal ends the same
// way, with the terminal put back.
TEST(RunExit, AddressSpaceLimitAtStartUpEndsByAnExitStatus) {
  constexpr rlim_t kStep = 4096;
  constexpr rlim_t kHighest = 64 << 20;
  const struct {
    const char* title;
    std::filesystem::path program;
    bool shared;  // the C library shared: the dynamic loader comes first, and the window between
                  // its refusal and a tagged run holds the program's own refusals
  } builds[] = {
      {"C library shared", KelvoBinary(), true},
      {"static release build", KELVO_RELEASE_BINARY, false},
  };
  std::string not_run;
  for (const auto& build : builds) {
    SCOPED_TRACE(build.title);
#if defined(__SANITIZE_ADDRESS__)
    if (build.shared) {
      not_run = "the sanitizers' shadow memory needs more address space than any limit leaves";
      continue;
    }
#endif
    // In memory, both: the sweep makes and removes some thousand directories.
    const ScratchDir output(ScratchDir::Place::kMemory);
    bool loaded = false;  // a run at a lower limit came to the loader's refusal or further
    bool tagged = false;
    int reports = 0;
    for (rlim_t limit = kStep; limit <= kHighest && !tagged; limit += kStep) {
      SCOPED_TRACE("address-space limit " + std::to_string(limit / 1024) + " KiB");
      const ScratchDir dir(ScratchDir::Place::kMemory);
      dir.Write("file_id.diz", kDescription);
      dir.Write("kelvo.cnf", kTag + "\r\n");
      const int status =
          RunUnderAddressLimit(build.program, dir.Path(), output.Path() / "out", limit);
      const std::string printed = output.Read("out");
      const std::string description = dir.Read("file_id.diz");
      if (status == kExecRefused) continue;
      if (status > 128 && status != kUnhandledExitStatus) {
        ASSERT_FALSE(loaded) << "ended by signal " << status - 128;
        EXPECT_EQ(printed, "");
        EXPECT_EQ(description, kDescription);
        continue;
      }
      if (status == 127 && (build.shared || !loaded)) {
        EXPECT_EQ(printed, "") << "the loader's refusal comes before the program";
        EXPECT_EQ(description, kDescription);
        EXPECT_EQ(reports, 0) << "the loader refused after the program had run";
        loaded = loaded || build.shared;
        continue;
      }
      loaded = true;
      if (status == 0 && description == kDescription + kTag + "\r\n") {
        EXPECT_TRUE(printed.ends_with(kDoneRow)) << printed;
        tagged = true;
      } else if (status == 0) {
        EXPECT_TRUE(printed.ends_with(kFailureMessageRow)) << printed;
        EXPECT_EQ(description, kDescription);
      } else if (status == kUnhandledExitStatus) {
        const auto found =
            std::distance(std::sregex_iterator(printed.begin(), printed.end(), kMemoryReport),
                          std::sregex_iterator());
        EXPECT_EQ(found, 1) << printed;
        EXPECT_EQ(description, kDescription);
        ++reports;
        PtySession session(build.program, dir.Path(), kWindow,
                           {.input_from_null = true, .before_exec = [limit] {
                              const rlimit none{0, 0};
                              const rlimit address_space{limit, limit};
                              setrlimit(RLIMIT_CORE, &none);
                              setrlimit(RLIMIT_AS, &address_space);
                            }});
        ASSERT_TRUE(session.FeedUntilExit()) << Dump(session.Screen());
        const int on_terminal = session.ExitStatus().value_or(-1);
        EXPECT_TRUE(on_terminal == 0 || on_terminal == kUnhandledExitStatus)
            << "on a terminal: " << on_terminal;
        EXPECT_TRUE(PutBack(session.Received()));
        ExpectSettingsPutBack(session);
        EXPECT_EQ(dir.Read("file_id.diz"), kDescription);
      } else {
        ADD_FAILURE() << "exit status " << status << ", printed: " << printed;
      }
    }
    EXPECT_TRUE(tagged) << "no limit up to " << kHighest / 1024 << " KiB let the program run";
    if (build.shared) {
      EXPECT_GT(reports, 0) << "no limit between the loader's refusal and a tagged run";
    }
  }
  if (!not_run.empty()) GTEST_SKIP() << "C library shared: " << not_run;
}

TEST(RunExit, CloseFailingWhileTheReportIsWrittenIsDroppedAfterIt) {
  ScratchDir dir;
  dir.Write("file_id.diz", kDescription);
  // An empty kelvo.cnf: its first read fails while it and the appender are open. The first close,
  // the description's reader, succeeds; the appender's close in the orderly end fails and gets
  // the report, and so does the configuration's close inside the report.
  dir.Write("kelvo.cnf", "");
  const ProgramResult result = RunProgram(KelvoBinary(), {}, dir.Path(), [] {
    setenv("LD_PRELOAD", CLOSE_FAULT_SHIM, 1);
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    setenv("CLOSE_FAULT_SKIP", "1", 1);
  });
  EXPECT_EQ(result.exit_status, kUnhandledExitStatus);
  const std::string before = kBannerRow + kFoundRow + kDescription + kFailureMessageRow;
  ASSERT_TRUE(result.output.starts_with(before)) << result.output;
  EXPECT_TRUE(std::regex_match(
      result.output.substr(before.size()),
      std::regex("\r\nDevice I/O error in module [a-z_]+\\.cc at line [0-9]+\r\n")))
      << result.output;
  EXPECT_EQ(dir.Read("file_id.diz"), kDescription);
}

TEST(RunExit, BinaryNamesNoPathOfTheCheckout) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' reports name each source by the path the compiler was given";
#endif
  std::ifstream file(KelvoBinary(), std::ios::binary);
  ASSERT_TRUE(file) << KelvoBinary();
  const std::string binary(std::istreambuf_iterator<char>(file), {});
  for (const std::string_view path : {KELVO_SOURCE_DIR, KELVO_BUILD_DIR}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(binary.find(path), std::string::npos);
  }
}

}  // namespace
