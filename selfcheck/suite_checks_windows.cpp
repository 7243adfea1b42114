// Checks of the suite that only Windows needs: a suite ended from outside takes zib down with it,
// by the job object it runs zib in.

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/command.h"
#include "platform/path_text.h"
#include "suite_check.h"

namespace suite_checks {

namespace {

std::wstring wide(const std::string& utf8) {
  std::wstring text(utf8.size(), L'\0');
  text.resize(static_cast<std::size_t>(
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(),
                            static_cast<int>(text.size()))));
  return text;
}

// Runs the suite outside of any job of this process, the way a CI agent that kills it would, and
// waits for it to end.
DWORD run_suite_unconfined(const platform::Command& suite) {
  std::wstring line;
  for (const std::string& word : suite.argv()) line += L"\"" + wide(word) + L"\" ";
  std::wstring environment;
  for (const std::string& entry : suite.environment()) environment += wide(entry) + L'\0';
  environment += L'\0';
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(wide(suite.program()).c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup,
                        &started)) {
    ADD_FAILURE() << "cannot start the suite: " << ::GetLastError();
    return 0;
  }
  ::CloseHandle(started.hThread);
  ::WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(started.hProcess, &code);
  ::CloseHandle(started.hProcess);
  return code;
}

// A suite ended outright (TerminateProcess: a cancelled job, the task manager) cannot clean up;
// the system closes its handles, and the job it ran zib in ends zib with them. The next run
// removes the home it left.
TEST_F(SuiteCheck, EndedSuiteTakesZibDownAndItsHomeGoesNextRun) {
  const DWORD status = run_suite_unconfined(
      platform::Command(platform::utf8_of(kSuite))
          .arg("--gtest_filter=auto_pick_integration." + std::string(kStartupTest))
          .set_env("TEST_BIN_EXE_zib", platform::utf8_of(fake("kills-the-suite")))
          .set_env("ZIB_PROBE_DIR", platform::utf8_of(probe_))
          .set_env(checks::kTemporaryDirectoryVariable, platform::utf8_of(tmp_)));
  EXPECT_EQ(status, 9U) << "the status the fake ended the suite with";
  const long zib = std::stol(checks::read_file(probe_ / "pid"));
  for (int tries = 0; tries < 100 && !checks::process_is_gone(zib); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const bool gone = checks::process_is_gone(zib);
  EXPECT_TRUE(gone) << "zib " << zib << " outlived the suite that ran it";
  if (!gone) {
    const HANDLE left = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(zib));
    ::TerminateProcess(left, 1);
    ::CloseHandle(left);
  }
  EXPECT_FALSE(fs::is_empty(tmp_)) << "an ended suite leaves its home";
  const SuiteRun next = run_suite({"--gtest_filter=none"}, {});  // asserts tmp_ is empty after
  EXPECT_EQ(next.exit_code, 0) << next.console;
}

// The contract check of the event in two pieces, against the Windows fakes of its two slow
// starters: the second piece comes only once zib has read the first, so a zib that reads once fails
// however late it starts, and one that reads a byte at a time to the end passes. The other
// contract fakes are shell scripts (ContractReportsExactly, on POSIX).
TEST_F(SuiteCheck, EventInTwoPiecesFailsAZibThatReadsOnceHoweverLateItStarts) {
  const struct {
    const char* fake;
    std::string failure;  // none: the check passes
  } cases[] = {
      {"reads-to-the-end-after-a-slow-start", ""},
      {"reads-once-after-a-slow-start",
       "the event written in two pieces, the second 300 ms after zib read the first, must get the "
       "auto-pick context as in one piece, so zib must read stdin to its end: the four checks "
       "promise it for the event, however its bytes come: stdout must carry the hook's answer, "
       "one JSON object: Claude Code 2.1.346 puts nothing before the model from an empty stdout; "
       "got stdout:\n(empty)\nstderr:\n(empty)"},
  };
  for (const auto& [zib, failure] : cases) {
    const SuiteRun run =
        run_suite({"--gtest_filter=hook_contract.payload_in_two_pieces_gets_the_tag"},
                  {{"TEST_BIN_EXE_zib", platform::utf8_of(fake(zib))}}, kContract);
    EXPECT_EQ(run.exit_code, failure.empty() ? 0 : 101) << zib << "\n" << run.console;
    const std::vector<std::string> failures =
        failure.empty() ? std::vector<std::string>{} : std::vector<std::string>{failure};
    EXPECT_EQ(run.failures, failures) << zib << "\n" << run.console;
  }
}

// Only files that are provably the lock files of abandoned homes are opened for good, and only
// homes that are provably the suite's are removed: not a hard link to another file planted under a
// lock file's name, nor a lock file that is a folder. So for the homes of earlier versions.
TEST_F(SuiteCheck, SweepTouchesOnlyWhatIsProvablyItsOwn) {
  const fs::path secret = probe_ / "secret";
  checks::write_file(secret, "not the suite's");
  for (const std::string_view prefix : kHomePrefixes) {
    SCOPED_TRACE(prefix);
    const auto home_with = [&](std::string_view name) { return home_folder(tmp_, prefix, name); };
    const std::vector<fs::path> kept{home_with("hlink1"), home_with("afold1")};
    ASSERT_TRUE(::CreateHardLinkW(lock_of(kept[0]).c_str(), secret.c_str(), nullptr));
    fs::create_directory(lock_of(kept[1]));
    std::vector<std::string> suite = checks::target_command(kSuite);
    suite.emplace_back("--gtest_filter=none");
    const checks::Finished finished = checks::run_program(
        suite, {{checks::kTemporaryDirectoryVariable, platform::utf8_of(tmp_)}});
    EXPECT_EQ(finished.exit_code, 0) << finished.out << finished.err;
    for (const fs::path& home : kept) {
      EXPECT_TRUE(fs::exists(home / "zibery")) << home;
      EXPECT_TRUE(fs::exists(lock_of(home))) << lock_of(home);
    }
    EXPECT_EQ(checks::read_file(secret), "not the suite's");
    for (const fs::path& home : kept) {
      fs::remove_all(home);
      fs::remove(lock_of(home));
    }
  }
}

// The checks of POSIX-only behaviour, by the names they have there, each with what stands for it
// on Windows or why nothing can.
struct NotHere {
  const char* name;
  const char* reason;
};
constexpr NotHere kPosixOnly[] = {
    {"InterruptedRunCleansUpAndEndsByTheSignal",
     "Windows has no SIGINT, SIGTERM or SIGHUP; the suite takes Ctrl-C, Ctrl-Break and the "
     "console's closing from its console, and under wine a check has no console to send them "
     "through"},
    {"InheritedIgnoredChildSignalChangesNothing", "Windows has no SIGCHLD"},
    {"ChildInheritsOnlyItsStandardStreamsAndNoSignalState",
     "Windows has neither descriptors nor signal state; zib inherits the three ends of its pipes "
     "alone, named in a handle list"},
    {"TimedOutTestLeavesNoProcessBehind",
     "CTest is not a Windows program here; EndedSuiteTakesZibDownAndItsHomeGoesNextRun checks "
     "the same containment"},
    {"UnprivilegedRunRemovesWhateverZibLeaves",
     "wine runs every program as its one user; platform_checks' "
     "TempHome.RemovesEverythingInsideButWhatLinksLeadTo checks read-only trees"},
    {"RemovalNeverCrossesIntoAMountInsideTheHome",
     "wine cannot mount a volume inside a folder; a mount point is a reparse point, which "
     "removal deletes without following, as it does a link"},
    {"EndlessOutputIsCutOffAtTheCaptureLimit",
     "the check bounds the suite's memory with RLIMIT_AS, which Windows lacks; platform_checks' "
     "Run.StopsAtTheCaptureLimitAndEndsTheCommand checks the limit at 1 MiB"},
    {"WithoutProcTheLocatorNeverFallsBackToTheWorkingDirectory",
     "Windows has no /proc: the suite finds itself by its module's path, which always tells"},
    {"CrossBuiltZibRunsThroughTheRunnerVariable",
     "under wine the suite is a Windows program itself and runs zib directly"},
    {"ContractReportsExactly",
     "the contract checks' fakes are shell scripts; the contract program itself runs against "
     "the reference zib here, and against the two slow starters of "
     "EventInTwoPiecesFailsAZibThatReadsOnceHoweverLateItStarts, and the platform's part in it "
     "(a run's limits) is checked on every system"},
    {"ForkBomb",
     "the job object holds every process zib starts, detached or not, and ends them all at once "
     "(platform_checks' Run.EndsDetachedProcessesWithTheRun); pid namespaces and RLIMIT_NPROC, "
     "which bound the bomb, are POSIX's"},
    {"ProcessThatCannotBeKilledIsNamed",
     "Windows has no setuid programs, and ending the job ends every process in it"},
    {"OrphansAreReapedWhileZibRuns", "a process that ends on Windows leaves no zombie to reap"},
    {"ZibHasNoControllingTerminal",
     "Windows has no controlling terminal to stop a background reader: zib reads its pipe"},
    {"DeepTreeGoesWithTheHomeOnFewDescriptorsOrASmallStack",
     "Windows has no limits on descriptors or stack that a check could lower; platform_checks' "
     "TempHome.RemovesATreeOfAnyDepth checks a tree as deep as a path may be long"},
    {"FewDescriptorsEndTheSuiteCleanlyAtAnyLimit",
     "Windows has no limit on handles that a check could lower; a run that cannot make its pipes "
     "or its job ends as the suite's own shortage all the same"},
    {"UnusableTemporaryDirectoryIsNamed",
     "the temporary directory comes from GetTempPath (TMP, TEMP, the profile), not from TMPDIR; a "
     "missing one is named by its path"},
};

class PosixOnly : public testing::TestWithParam<NotHere> {};

TEST_P(PosixOnly, IsNotCheckedOnWindows) { GTEST_SKIP() << GetParam().reason; }

INSTANTIATE_TEST_SUITE_P(SuiteCheck, PosixOnly, testing::ValuesIn(kPosixOnly),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace suite_checks
