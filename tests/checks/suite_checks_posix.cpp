// Checks of the suite that only POSIX systems can make: signals, descriptors, users, mounts, /proc,
// CTest's timeout and a memory limit around a flood.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "platform/temp_home.h"
#include "suite_check.h"

namespace suite_checks {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

void SuiteCheck::run_unprivileged() {
  if (::geteuid() != 0) return;  // unprivileged already
  fs::permissions(scratch_.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  for (const fs::path& folder : {tmp_, probe_, reports_}) {
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNoGroup), 0) << folder;
  }
  wrapper_.insert(wrapper_.begin(),
                  {"setpriv", "--reuid=" + std::to_string(kNobody),
                   "--regid=" + std::to_string(kNoGroup), "--clear-groups", "--"});
}

namespace {

// "SigBlk:\t<hex mask>" lines reduced to the bits of signals 1 to 31.
std::string named_signals(const std::string& status_lines) {
  std::string reduced;
  std::istringstream lines(status_lines);
  for (std::string name, mask; lines >> name >> mask;) {
    reduced += name + std::to_string(std::stoull(mask, nullptr, 16) & 0x7FFF'FFFFULL) + " ";
  }
  return reduced;
}

// Only 0, 1 and 2 reach zib, and it starts with no signal blocked or ignored.
TEST_F(RecordedZib, ChildInheritsOnlyItsStandardStreamsAndNoSignalState) {
  const SuiteRun run = run_recorded(kStartupTest);
  ASSERT_EQ(run.exit_code, 0) << run.console;
  EXPECT_EQ(recorded("fds"), "0\n1\n2\n3\n") << "only 0, 1 and 2 are inherited (3 is ls's own)";
  // Only the signals POSIX names: the real-time ones above them are the C library's own business
  // (glibc's posix_spawn leaves two of them ignored, at numbers that qemu moves).
  EXPECT_EQ(named_signals(recorded("signals")), "SigBlk:0 SigIgn:0 ");
}

// A relative TMPDIR still gives zib an absolute home, which it finds wherever it goes.
TEST_F(RecordedZib, RelativeTemporaryDirectoryGivesAnAbsoluteHome) {
  const SuiteRun run = run_recorded(
      kStartupTest, {{"TMPDIR", "tmp"}, {"RUN_AS_DIRECTORY", scratch_.path().string()}});
  ASSERT_EQ(run.exit_code, 0) << run.console;
  const fs::path home = parse_env_dump(recorded("env")).at("HOME");
  EXPECT_TRUE(home.is_absolute()) << home;
  EXPECT_EQ(home.parent_path(), tmp_);
}

// --- Safe in CI ----------------------------------------------------------------------------------

// CTest's TIMEOUT ends a suite stuck on a zib that never answers, and takes zib down with it.
TEST_F(SuiteCheck, TimedOutTestLeavesNoProcessBehind) {
  const fs::path tests = scratch_.path() / "ctest";
  const fs::path probe = scratch_.path() / "probe";
  const fs::path abandoned_tmp = scratch_.path() / "abandoned";  // a killed suite cannot clean up
  for (const fs::path& folder : {tests, probe, abandoned_tmp}) fs::create_directory(folder);
  std::string suite;
  for (const std::string& word : checks::target_command(kSuite)) suite += "[==[" + word + "]==] ";
  checks::write_file(
      tests / "CTestTestfile.cmake",
      "add_test(hung " + suite + "--gtest_filter=auto_pick_integration." + kStartupTest +
          ")\nset_tests_properties(hung PROPERTIES TIMEOUT 4 ENVIRONMENT [==[" +
          "TEST_BIN_EXE_zib=" + (fake("hangs")).string() + ";ZIB_PROBE_DIR=" + probe.string() +
          ";TMPDIR=" + abandoned_tmp.string() + "]==])\n");

  const checks::Finished ctest =
      checks::run_program({CTEST_EXECUTABLE, "--test-dir", tests.string()});
  EXPECT_NE(ctest.exit_code, 0);
  EXPECT_NE(ctest.out.find("Timeout"), std::string::npos) << ctest.out;
  EXPECT_EQ(ctest.stragglers, 0) << "CTest left zib running";

  const pid_t zib = std::stoi(checks::read_file(probe / "pid"));
  for (int tries = 0; tries < 100 && !checks::process_is_gone(zib); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(checks::process_is_gone(zib)) << "zib " << zib << " outlived its timed-out test";
}

// A cross build's suite runs zib through the runner variable, and the reference zib, built for the
// target, answers through the emulator it names.
TEST_F(SuiteCheck, CrossBuiltZibRunsThroughTheRunnerVariable) {
  if (checks::emulator().empty()) GTEST_SKIP() << "a native build has no emulator";
  // The runner's words are split at spaces: it must lie on a path without any.
  const fs::path recorder = scratch_.path() / "records-runner-words.sh";
  fs::copy_file(fake("records-runner-words"), recorder);
  EnvEdits edits = with_reference_zib({{"ZIB_PROBE_DIR", probe_.string()}});
  edits[RUNNER_VARIABLE] = recorder.string() + " " + checks::emulator_runner();
  const SuiteRun run = run_suite({"--gtest_filter=*clean_startup"}, edits);
  EXPECT_EQ(run.exit_code, 0) << run.console;
  std::string expected;
  for (const std::string& word : checks::target_command(kReferenceZib)) expected += word + "\n";
  EXPECT_EQ(checks::read_file(probe_ / "runner-words"), expected + "plugin-session-start\n");
}

// Ctrl-C, a cancelled CI job, `timeout`: the signal goes to the suite alone, which kills zib,
// removes the home and then ends by that same signal.
TEST_F(SuiteCheck, InterruptedRunCleansUpAndEndsByTheSignal) {
  for (const auto& [name, number] :
       {std::pair{"INT", SIGINT}, std::pair{"TERM", SIGTERM}, std::pair{"HUP", SIGHUP}}) {
    const SuiteRun run = run_test(kStartupTest, fake("interrupts-the-suite"),
                                  {{"ZIB_PROBE_DIR", probe_.string()}, {"ZIB_PROBE_SIGNAL", name}});
    EXPECT_EQ(run.signal, number) << name << "\n" << run.console;
    EXPECT_TRUE(checks::process_is_gone(std::stoi(checks::read_file(probe_ / "pid")))) << name;
  }
}

// Some CI agents start their jobs with SIGCHLD ignored, which would make children vanish unwaited.
TEST_F(SuiteCheck, InheritedIgnoredChildSignalChangesNothing) {
  run_through({kRunsAs.string()});
  const SuiteRun run = run_suite({}, with_reference_zib({{"RUN_AS_IGNORE_SIGCHLD", "1"}}));
  EXPECT_EQ(run.exit_code, 0) << run.console;
  EXPECT_TRUE(run.failures.empty());
}

// As an ordinary user, nothing zib leaves in its home keeps the home from going: not folders
// without permissions, not a read-only tree, not a home chmod-ed to 000, and a symbolic link out
// of the home is removed without being followed. A umask that takes the owner's own bits away
// changes nothing either.
TEST_F(SuiteCheck, UnprivilegedRunRemovesWhateverZibLeaves) {
  run_unprivileged();
  run_through({kRunsAs.string()});
  checks::write_file(probe_ / "kept", "outside the home");
  const SuiteRun run = run_test(kStartupTest, fake("leaves-an-unremovable-home"),
                                {{"ZIB_PROBE_DIR", probe_.string()}});
  EXPECT_EQ(run.exit_code, 0) << run.console;
  EXPECT_EQ(checks::read_file(probe_ / "kept"), "outside the home");

  const SuiteRun masked = run_suite({}, with_reference_zib({{"RUN_AS_UMASK", "0700"}}));
  EXPECT_EQ(masked.exit_code, 0) << masked.console;
  EXPECT_TRUE(masked.failures.empty());
}

// A file system mounted inside the home is left alone: what is in it is not the suite's to remove.
TEST_F(SuiteCheck, RemovalNeverCrossesIntoAMountInsideTheHome) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting takes a mount namespace, which takes root";
  if (kPortableBuild) {
    GTEST_SKIP() << "a bind mount of the same file system shows only to Linux's statx, a fast path "
                    "this build leaves out";
  }
  checks::write_file(probe_ / "kept", "on another file system");
  // The suite and zib share a mount namespace of their own, gone when the suite is.
  std::vector<std::string> argv{"unshare", "--mount", "--propagation", "private"};
  for (const std::string& word : checks::target_command(kSuite)) argv.push_back(word);
  argv.push_back("--gtest_filter=auto_pick_integration." + std::string(kStartupTest));
  const checks::Finished finished = checks::run_program(
      argv, {{"TEST_BIN_EXE_zib", (fake("mounts-a-folder-in-its-home")).string()},
             {"ZIB_PROBE_DIR", probe_.string()},
             {"TMPDIR", tmp_.string()}});
  EXPECT_EQ(finished.exit_code, 0) << finished.out << finished.err;
  EXPECT_EQ(checks::read_file(probe_ / "kept"), "on another file system");
  platform::remove_tree(tmp_);  // the mount points, empty once the namespace is gone
  fs::create_directory(tmp_);
}

// A stream that never ends is cut off at 1 GiB: the run kills zib and fails, and the suite's
// memory stays bounded (it runs under a limit here, so that a fault cannot take the machine down).
TEST_F(SuiteCheck, EndlessOutputIsCutOffAtTheCaptureLimit) {
  if (kBuiltWithAddressSanitizer) GTEST_SKIP() << "AddressSanitizer cannot run under RLIMIT_AS";
  run_through({kRunsAs.string()});
  for (const std::string stream : {"stdout", "stderr"}) {
    const SuiteRun run = run_test(
        kWrapperTest, fake("writes-without-end"),
        {{"ZIB_FLOODED_STREAM", stream}, {"RUN_AS_MEMORY_LIMIT_KIB", std::to_string(3 << 20)}});
    EXPECT_EQ(run.exit_code, 101) << run.console;
    EXPECT_EQ(run.failures,
              std::vector<std::string>{"failed to run zib plugin-session-start: " + stream +
                                       " carried more than 1 GiB, the most a run keeps"});
  }
}

// rather than look in the working directory.
TEST_F(SuiteCheck, WithoutProcTheLocatorNeverFallsBackToTheWorkingDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "hiding /proc takes a mount namespace, which takes root";
  if (kBuiltWithAddressSanitizer) GTEST_SKIP() << "AddressSanitizer cannot run without /proc";
  if (!checks::emulator().empty()) GTEST_SKIP() << "qemu cannot run without /proc";
  const fs::path output = scratch_.path() / "out";
  fs::create_directories(output);
  fs::copy_file(kReferenceZib, output / "zib");
  const fs::path suite = install_suite_copy(output);
  // A zib in the working directory, which must never be the one that runs.
  fs::copy_file(fake("declines-with-exit-status"), scratch_.path() / "zib");
  const std::string hide_proc =
      R"(mount -t tmpfs none /proc && cd "$1" && shift && exec -a "$0" "$@")";
  const struct {
    std::string argv0;
    int exit_code;
  } cases[] = {{suite.string(), 0}, {"auto_pick_integration", 101}};
  for (const auto& [argv0, exit_code] : cases) {
    wrapper_ = {"unshare", "--mount", "--propagation",         "private", "bash", "-c",
                hide_proc, argv0,     scratch_.path().string()};
    const SuiteRun run = run_suite({}, {{"TEST_BIN_EXE_zib", std::nullopt}}, suite);
    EXPECT_EQ(run.exit_code, exit_code) << argv0 << "\n" << run.console;
    if (exit_code != 0) {
      EXPECT_EQ(run.failures,
                std::vector<std::string>(
                    4,
                    "TEST_BIN_EXE_zib is unset and the suite cannot tell which folder it runs "
                    "from to look for zib there\n" +
                        kSetTheVariable));
    }
  }
}

}  // namespace

}  // namespace suite_checks
