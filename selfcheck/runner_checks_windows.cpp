// The runner's checks against a zib that turns on what runs it, as far as Windows has the like of
// POSIX's (runner_checks_posix.cpp). A zib cannot stop its check program there (no signals), nor
// trace it short of a debugger's rights; the file-size limit, the subreaper and terminal modes
// have no counterpart. What it can try is to leave the job that holds it, and to plant names among
// the runner's files (runner_checks.cpp, shared).

#include <windows.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/path_text.h"

namespace {

namespace fs = std::filesystem;

const std::string kRunner = RUNNER_EXECUTABLE;
const std::string kStartupCheck = "auto_pick_integration.emits_auto_pick_on_clean_startup";

// A zib that starts a process meant to leave its job (CREATE_BREAKAWAY_FROM_JOB): the jobs the
// suite makes do not let it, so the process stays in the job, and goes when the check ends.
TEST(RunnerOnWindows, ZibCannotLeaveItsJob) {
  const checks::ScratchDir probe;
  const checks::Finished finished = checks::run_program(
      {kRunner, "--timeout", "20", checks::fake("breaks-away-from-its-job").string(), "--",
       "--gtest_filter=" + kStartupCheck},
      {{"ZIB_PROBE_DIR", platform::utf8_of(probe.path())},
       {"ZIB_PROBE_REAL", REFERENCE_ZIB_EXECUTABLE}});
  EXPECT_EQ(finished.exit_code, 0) << finished.out << finished.err;
  EXPECT_NE(finished.out.find("PASSED   " + kStartupCheck), std::string::npos) << finished.out;
  EXPECT_EQ(checks::read_file(probe.path() / "breakaway"), "refused");
  const long sleeper = std::stol(checks::read_file(probe.path() / "sleeper"));
  ASSERT_NE(sleeper, 0) << "no process was started";
  bool gone = false;
  for (int tries = 0; tries < 50 && !gone; ++tries) {
    gone = checks::process_is_gone(sleeper);
    if (!gone) ::Sleep(100);
  }
  EXPECT_TRUE(gone) << "the process zib started outlived the check";
}

}  // namespace
