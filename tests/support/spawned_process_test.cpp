/*
 * Checks what a started program leaves behind: its sanitizer output and its child processes. The
 * first test feeds fixed texts to sanitizer_report, and the second starts a real shell that prints
 * a report. The last one lets the program object go out of scope and then looks for the processes
 * the shell had started.
 */
#include <thread>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/support/sanitizer_report.hpp"
#include "tests/support/spawned_process.hpp"

namespace qx_remote_test {
namespace {

using namespace std::chrono_literals;

TEST(SanitizerReport, FoundFromTheLineWhereItBegins) {
  struct Case {
    const char* standard_error;
    const char* report;
  };
  // The report runs from the start of its first line to the end of the text, so earlier output is
  // dropped, as is ThreadSanitizer's separator. The keyring case expects nothing: the words
  // "runtime error" there follow no source position.
  const std::vector<Case> cases{
      {"target_supervisor_fatal=x\n==12==ERROR: AddressSanitizer: SEGV on unknown address 0x18\n#0 main\n",
       "==12==ERROR: AddressSanitizer: SEGV on unknown address 0x18\n#0 main\n"},
      {"==3==ERROR: LeakSanitizer: detected memory leaks\n",
       "==3==ERROR: LeakSanitizer: detected memory leaks\n"},
      {"a.cpp:3:9: runtime error: signed integer overflow\n",
       "a.cpp:3:9: runtime error: signed integer overflow\n"},
      {"==================\nWARNING: ThreadSanitizer: data race (pid=9)\n",
       "WARNING: ThreadSanitizer: data race (pid=9)\n"},
      {"qx_remote could not start: runtime error in the keyring\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitizer_report(c.standard_error), c.report) << c.standard_error;
}

TEST(SanitizerReport, FailsTheTestThatStartedTheProgramEvenWhenItExitsZero) {
  // The exit code check holds, so the one failure the macro demands has to come from the program
  // object.
  EXPECT_NONFATAL_FAILURE(
      {
        SpawnedProcess program({"sh", "-c", "echo '==5==ERROR: AddressSanitizer: SEGV' >&2; exit 0"},
                               {{"PATH", inherited_path()}});
        EXPECT_EQ(program.wait_for_exit(10s), 0);
      },
      "sh printed a sanitizer report:\n==5==ERROR: AddressSanitizer: SEGV");
}

// A fixture's helpers (a compositor's background painter, a bus a dialog started) must not outlive
// the fixture.
TEST(SpawnedProcess, KillingAProgramEndsEveryProcessItStarted) {
  // Outside the block, so the process ids are still known once the program object is destroyed.
  std::vector<int> started;
  {
    // Three descendants: a sleep, a subshell and the subshell's own sleep, which is a grandchild
    // of the program.
    SpawnedProcess program({"sh", "-c", "sleep 300 & (sleep 300 & wait) & wait"},
                           {{"PATH", inherited_path()}});
    ASSERT_TRUE(program.started());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((started = descendants_of(program.pid())).size() < 3 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    ASSERT_GE(started.size(), 3U);
  }
  for (const int pid : started) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (process_exists(pid) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(process_exists(pid)) << "process " << pid << " outlived the program that started it";
  }
}

}  // namespace
}  // namespace qx_remote_test
