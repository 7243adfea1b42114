// Checks of the suite that only POSIX systems can make: signals, descriptors, users, mounts, /proc,
// CTest's timeout and a memory limit around a flood; and containment against an adversary (fork
// bombs, processes that refuse to die, deep trees, few descriptors, hostile neighbours), each in a
// pid namespace of its own wherever a failure could leave processes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "freezer.h"
#include "open_watch.h"
#include "platform/temp_home.h"
#include "suite_check.h"

namespace suite_checks {

constexpr gid_t kNoGroup = 65534;

void SuiteCheck::run_unprivileged(unsigned user) {
  if (::geteuid() != 0) return;  // unprivileged already
  fs::permissions(scratch_.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // A user of no group of its own gets the group `nogroup`, as `nobody` has.
  for (const fs::path& folder : {tmp_, probe_, reports_}) {
    ASSERT_EQ(::chown(folder.c_str(), user, kNoGroup), 0) << folder;
  }
  run_through({"setpriv", "--reuid=" + std::to_string(user), "--regid=" + std::to_string(kNoGroup),
               "--clear-groups", "--"});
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
// The home then stays with its lock file, named in one line on stderr, and the sweep of the next
// run keeps them both while the mount is there, and removes them once it is gone.
TEST_F(SuiteCheck, RemovalNeverCrossesIntoAMountInsideTheHome) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting takes a mount namespace, which takes root";
  if (kPortableBuild) {
    GTEST_SKIP() << "a bind mount of the same file system shows only to Linux's statx, a fast path "
                    "this build leaves out";
  }
  checks::write_file(probe_ / "kept", "on another file system");
  // The check and the next run's sweep share a mount namespace of their own, gone when they are.
  const std::string suite = checks::shell_command(checks::target_command(kSuite));
  const std::string check_then_sweep = suite + " --gtest_filter=auto_pick_integration." +
                                       std::string(kStartupTest) + " && " + suite +
                                       " --gtest_filter=none";
  const checks::Finished finished = checks::run_program(
      {"unshare", "--mount", "--propagation", "private", "sh", "-c", check_then_sweep},
      {{"TEST_BIN_EXE_zib", (fake("mounts-a-folder-in-its-home")).string()},
       {"ZIB_PROBE_DIR", probe_.string()},
       {"TMPDIR", tmp_.string()}});
  EXPECT_EQ(finished.exit_code, 0) << finished.out << finished.err;
  EXPECT_EQ(checks::read_file(probe_ / "kept"), "on another file system");
  std::vector<fs::path> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(tmp_))
    left.push_back(entry.path());
  std::sort(left.begin(), left.end());
  ASSERT_EQ(left.size(), 2U) << "the home and its lock file";
  EXPECT_EQ(left[1], lock_of(left[0]));
  // Named by the check, and by the sweep of the next run while the mount is there.
  EXPECT_EQ(finished.err,
            "auto_pick_integration: the temporary home " + left[0].string() +
                " could not be removed fully; the next run of the suite tries again\n"
                "note: the temporary home " +
                left[0].string() +
                ", left by an earlier run, could not be removed fully; the next run of the suite "
                "tries again\n");

  // The mount went with the namespace: the next run's sweep removes what is left.
  const SuiteRun sweep = run_suite({"--gtest_filter=none"}, {});  // asserts tmp_ is empty after
  EXPECT_EQ(sweep.exit_code, 0) << sweep.console;
}

// Whether the file system of `folder` lets root keep a file from removal (chattr +i): tmpfs did
// not before Linux 6.0, and some others never do.
bool keeps_files_immutable(const fs::path& folder) {
  const fs::path file = folder / "immutable-probe";
  checks::write_file(file, "");
  const bool kept = checks::run_program({"chattr", "+i", file.string()}).exit_code == 0;
  (void)checks::run_program({"chattr", "-i", file.string()});
  fs::remove(file);
  return kept;
}

struct UnremovableCase {
  std::string name;
  std::string attribute;  // chattr's letter for the file zib leaves, or none
  bool in_place_of_lock;  // the file is in a folder zib put where the home's lock file was
  std::string left;       // what stays: "home", "lock", or nothing
};

void PrintTo(const UnremovableCase& unremovable, std::ostream* out) { *out << unremovable.name; }

class Unremovable : public SuiteCheck, public testing::WithParamInterface<UnremovableCase> {};

// What the system keeps from removal (a file made immutable or append-only) stays where zib left
// it, the check's verdict stands, and the check's report names what stayed (zib_left_behind, for
// check-zib to show) as stderr does; the next run's sweep names it again, in a note. What zib put
// in place of the home's lock file goes with the home when it can.
TEST_P(Unremovable, StaysNamedInTheReportAndBySweeps) {
  const UnremovableCase& unremovable = GetParam();
  if (!unremovable.attribute.empty()) {
    if (::geteuid() != 0) GTEST_SKIP() << "chattr +i and +a take root (CAP_LINUX_IMMUTABLE)";
    if (!keeps_files_immutable(tmp_)) {
      GTEST_SKIP() << "the file system of " << tmp_ << " keeps no file immutable (chattr +i)";
    }
  }
  leftovers_expected_ = true;
  // Whatever the check's end, what zib made unremovable is made removable again.
  const std::shared_ptr<void> thaw(nullptr, [this](void*) {
    (void)checks::run_program({"chattr", "-R", "-i", "-a", tmp_.string()});
  });
  EnvEdits edits;
  if (!unremovable.attribute.empty()) edits["ZIB_FILE_ATTRIBUTE"] = unremovable.attribute;
  if (unremovable.in_place_of_lock) edits["ZIB_IN_PLACE_OF_LOCK"] = "1";
  const SuiteRun run = run_test(kStartupTest, fake("leaves-what-cannot-be-removed"), edits);
  EXPECT_EQ(run.exit_code, 0) << run.console;
  EXPECT_TRUE(run.failures.empty()) << run.console;

  std::vector<fs::path> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(tmp_))
    left.push_back(entry.path());
  std::sort(left.begin(), left.end());
  if (unremovable.left.empty()) {
    EXPECT_TRUE(left.empty()) << left.front();
    EXPECT_TRUE(run.left_behind.empty()) << run.left_behind.front();
    return;
  }
  if (unremovable.left == "home") {
    ASSERT_EQ(left.size(), 2U) << "the home and its lock file";
    EXPECT_EQ(left[1], lock_of(left[0]));
    EXPECT_EQ(run.left_behind, std::vector<std::string>{"home " + left[0].string() + "\n"});
    EXPECT_NE(run.console.find("auto_pick_integration: the temporary home " + left[0].string() +
                               " could not be removed fully; the next run of the suite tries "
                               "again\n"),
              std::string::npos)
        << run.console;
    const SuiteRun sweep = run_suite({"--gtest_filter=none"}, {});
    EXPECT_NE(sweep.console.find("note: the temporary home " + left[0].string() +
                                 ", left by an earlier run, could not be removed fully; the next "
                                 "run of the suite tries again\n"),
              std::string::npos)
        << sweep.console;
    return;
  }
  ASSERT_EQ(left.size(), 1U) << "the folder in the lock file's place";
  EXPECT_EQ(run.left_behind, std::vector<std::string>{"lock " + left[0].string() + "\n"});
  EXPECT_NE(run.console.find("auto_pick_integration: " + left[0].string() +
                             ", where the temporary home's lock file was, holds what zib put in "
                             "its place, which could not be removed\n"),
            std::string::npos)
      << run.console;
  const SuiteRun sweep = run_suite({"--gtest_filter=none"}, {});
  EXPECT_NE(sweep.console.find("note: " + left[0].string() +
                               ", where a run kept its lock file, is a folder that the suite did "
                               "not make; it is left for you to remove\n"),
            std::string::npos)
      << sweep.console;
}

INSTANTIATE_TEST_SUITE_P(
    SuiteCheck, Unremovable,
    testing::Values(UnremovableCase{"immutable_file_in_the_home", "i", false, "home"},
                    UnremovableCase{"append_only_file_in_the_home", "a", false, "home"},
                    UnremovableCase{"folder_in_place_of_the_lock_file", "", true, ""},
                    UnremovableCase{"immutable_file_in_place_of_the_lock_file", "i", true, "lock"}),
    [](const auto& info) { return info.param.name; });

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

// Without /proc, the suite finds itself from argv[0]; when even that does not tell, it says so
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

// --- Containment against an adversary ------------------------------------------------------------

// Users no process runs as but the checks', one per check that runs out processes, so that nothing
// else counts against their process limits, checks run side by side included.
constexpr unsigned kLimitedUser = 64990;

const char* const kNoSubreaper =
    "this build cannot be the reaper of detached processes (no subreaper), so the suite cannot "
    "reach them, and neither can this check";

// Runs of the suite under a time limit, as the only child of the first process of a pid namespace
// of its own: whatever a run leaves dies with the namespace, and what it left is noted first.
class ContainedRun : public SuiteCheck {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a pid namespace takes root";
  }

  // With `tmpfs`, the suite's temporary directory is a fresh tmpfs of the namespace's own, quick to
  // fill and to empty, and what the run left in it is noted too.
  void contain(bool tmpfs = false) {
    // unshare ignores SIGTERM while its child runs: the time limit kills it, and its child with
    // it, and the kernel the rest of the namespace.
    run_through({"timeout", "--signal=KILL", "30", "unshare", "--pid", "--fork", "--mount-proc",
                 "--kill-child", fake("pid-namespace-init").string()});
    tmpfs_ = tmpfs;
  }

  [[nodiscard]] EnvEdits contained(EnvEdits edits = {}) const {
    edits["ZIB_PROBE_DIR"] = probe_.string();
    if (tmpfs_) edits["NAMESPACE_TMPFS"] = "1";
    return edits;
  }

  // What the last run left in its namespace, a line per process ("<pid> (<program>) <state>") or
  // per file ("file: <name>").
  [[nodiscard]] std::string left() const {
    if (!fs::exists(probe_ / "left")) return "nothing noted: the run outlived its time limit";
    return checks::read_file(probe_ / "left");
  }

 private:
  bool tmpfs_ = false;
};

struct BombCase {
  std::string name;
  bool suite_as_root;  // else as the bomb's user
  std::string signal;  // sent to the suite once the bomb runs; empty for none
  unsigned user;       // the bomb's
};

void PrintTo(const BombCase& bomb, std::ostream* out) { *out << bomb.name; }

class ForkBomb : public ContainedRun, public testing::WithParamInterface<BombCase> {};

// A fork bomb of processes that leave zib's session, as many as the process limit of their user
// allows, without end: it is stopped and killed as soon as zib's run ends, and an interruption
// meanwhile ends the suite at once by its signal. Either way nothing is left, the home included.
// As root the suite may run zib in a cgroup of its own; as a user it stops and kills what it finds.
TEST_P(ForkBomb, IsKilledWholeWhenTheRunEnds) {
  if (!platform::contains_detached_processes()) GTEST_SKIP() << kNoSubreaper;
  const BombCase& bomb = GetParam();
  contain();
  EnvEdits edits;
  if (bomb.suite_as_root) {
    edits["ZIB_BOMB_USER"] = std::to_string(bomb.user);
    edits["ZIB_BOMB_PROCESSES"] = "100";
  } else {
    run_unprivileged(bomb.user);
    run_through({"prlimit", "--nproc=100", "--"});
  }
  if (!bomb.signal.empty()) edits["ZIB_PROBE_SIGNAL"] = bomb.signal;
  const SuiteRun run = run_test(kStartupTest, fake("starts-a-fork-bomb"), contained(edits));
  if (bomb.signal.empty()) {
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_TRUE(run.failures.empty()) << run.console;
  } else {
    EXPECT_EQ(run.exit_code, 128 + SIGTERM) << "ended by the signal\n" << run.console;
  }
  EXPECT_EQ(left(), "") << "the bomb outlived the suite";
}

INSTANTIATE_TEST_SUITE_P(
    SuiteCheck, ForkBomb,
    testing::Values(BombCase{"in_a_cgroup_where_root_can_make_one", true, "", kLimitedUser},
                    BombCase{"stopped_and_killed_as_a_user", false, "", kLimitedUser + 1},
                    BombCase{"interrupted_in_a_cgroup", true, "TERM", kLimitedUser + 2},
                    BombCase{"interrupted_as_a_user", false, "TERM", kLimitedUser + 3}),
    [](const auto& info) { return info.param.name; });

// A setuid helper that made itself root cannot be killed by the user who started it: the run gives
// it a bounded time to end, then fails naming it; an interruption meanwhile ends the suite at once.
TEST_F(ContainedRun, ProcessThatCannotBeKilledIsNamed) {
  if (!platform::contains_detached_processes()) GTEST_SKIP() << kNoSubreaper;
  contain();
  constexpr unsigned kUser = kLimitedUser + 4;
  run_unprivileged(kUser);
  const fs::path helper = scratch_.path() / "root-helper";
  fs::copy_file(ROOT_HELPER_EXECUTABLE, helper);
  ASSERT_EQ(::chown(helper.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(helper.c_str(), 04755), 0);
  const std::string user = std::to_string(kUser);
  if (checks::run_program({"setpriv", "--reuid=" + user, "--regid=" + std::to_string(kNoGroup),
                           "--clear-groups", "--", helper.string(), "0"})
          .exit_code != 0) {
    GTEST_SKIP() << "the scratch folder's file system ignores setuid bits";
  }
  for (const std::string signal : {"", "TERM"}) {
    EnvEdits edits{{"ZIB_ROOT_HELPER", helper.string()}};
    if (!signal.empty()) edits["ZIB_PROBE_SIGNAL"] = signal;
    const auto start = std::chrono::steady_clock::now();
    const SuiteRun run = run_test(kStartupTest, fake("starts-a-root-helper"), contained(edits));
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string pid = checks::read_file(probe_ / "helper");
    const std::string named = pid.substr(0, pid.find('\n'));
    if (signal.empty()) {
      EXPECT_EQ(run.exit_code, 101) << run.console;
      EXPECT_EQ(run.failures, std::vector<std::string>{
                                  "failed to run zib plugin-session-start: process " + named +
                                  " (root-helper) in state S (sleeping), started by zib, "
                                  "still ran " +
                                  platform::duration_name(platform::kUnkillableGrace) +
                                  " after the run ended and could not be killed: Operation "
                                  "not permitted"});
    } else {
      EXPECT_EQ(run.exit_code, 128 + SIGTERM) << run.console;
      EXPECT_LT(took, platform::kUnkillableGrace) << "the suite waited out the grace first";
    }
    // The helper alone is left, which the namespace's end kills.
    const std::string left_behind = left();
    EXPECT_TRUE(left_behind.starts_with(named + " (root-helper) ")) << left_behind;
    EXPECT_EQ(std::count(left_behind.begin(), left_behind.end(), '\n'), 1) << left_behind;
  }
}

// A process that takes SIGKILL and does not end (frozen in a cgroup v1 freezer, which holds off
// even SIGKILL until it thaws; so a process in an uninterruptible wait) fails the check as one
// that refuses the signal does, named with its state, once the grace is over.
TEST_F(ContainedRun, ProcessThatSigkillCannotEndIsNamed) {
  if (!platform::contains_detached_processes()) GTEST_SKIP() << kNoSubreaper;
  if (!checks::Freezer::available()) {
    GTEST_SKIP() << "no cgroup v1 freezer is mounted at " << checks::Freezer::kHierarchy
                 << " (cgroup v2's freezer lets SIGKILL through)";
  }
  contain();
  // The helper thaws, and takes its SIGKILL, once the suite has ended and the namespace's first
  // process has noted what is left.
  const checks::Freezer freezer(probe_ / "left");
  ASSERT_TRUE(freezer.made()) << freezer.folder();
  const SuiteRun run = run_test(kStartupTest, fake("freezes-a-detached-helper"),
                                contained({{"ZIB_FREEZER", freezer.folder().string()}}));
  const std::string helper = checks::read_file(probe_ / "helper");
  const std::string pid = helper.substr(0, helper.find('\n'));
  EXPECT_EQ(run.exit_code, 101) << run.console;
  EXPECT_EQ(run.failures, std::vector<std::string>{
                              "failed to run zib plugin-session-start: process " + pid +
                              " (sleep) in state D (disk sleep), started by zib, still ran " +
                              platform::duration_name(platform::kUnkillableGrace) +
                              " after the run ended and could not be killed: SIGKILL did "
                              "not end it"});
  EXPECT_EQ(left(), pid + " (sleep) D\n");
}

// A zib of the check program's own user can neither trace it (PTRACE_ATTACH, which would stop it
// and let zib rewrite its verdict) nor open its memory or its descriptors through /proc: the
// program makes itself not dumpable at its start. Root can, whatever a program does.
TEST_F(ContainedRun, ZibOfTheSameUserCannotReachIntoTheSuite) {
  if (kPortableBuild) GTEST_SKIP() << "POSIX has no way for a program to refuse tracing";
  if (!checks::emulator().empty()) GTEST_SKIP() << "zib's parent is the emulator, not the suite";
  contain();
  run_unprivileged(kLimitedUser + 6);
  const SuiteRun run = run_test(kStartupTest, fake("traces-its-parent"), contained());
  EXPECT_EQ(run.exit_code, 0) << run.console;
  EXPECT_TRUE(run.failures.empty()) << run.console;
  EXPECT_EQ(checks::read_file(probe_ / "reach"),
            "ptrace: Operation not permitted\nmem: Permission denied\nfd: Permission denied\n");
  EXPECT_EQ(left(), "");
}

// Helpers that zib detaches and that end at once are reaped as they end, while zib runs: left as
// zombies, they would count against zib's process limit until it could start no more.
TEST_F(ContainedRun, OrphansAreReapedWhileZibRuns) {
  if (!platform::contains_detached_processes()) GTEST_SKIP() << kNoSubreaper;
  contain();
  run_unprivileged(kLimitedUser + 5);
  run_through({"prlimit", "--nproc=60", "--"});
  const SuiteRun run = run_test(kStartupTest, fake("starts-short-lived-helpers"), contained());
  EXPECT_EQ(run.exit_code, 0) << run.console;
  EXPECT_TRUE(run.failures.empty()) << run.console;
  EXPECT_EQ(left(), "");
}

// zib runs in a session of its own, without a controlling terminal: a zib that reads /dev/tty gets
// an error at once instead of being stopped in the background of the suite's terminal.
TEST_F(ContainedRun, ZibHasNoControllingTerminal) {
  if (kPortableBuild) {
    GTEST_SKIP() << "POSIX.1-2008, which this build keeps to, cannot start a process in a session "
                    "of its own (POSIX_SPAWN_SETSID came with POSIX.1-2024)";
  }
  contain();
  // The suite in the foreground of a terminal of its own, as on a developer's console.
  std::vector<std::string> words = checks::target_command(kSuite);
  words.push_back("--gtest_output=json:" + (reports_ / "report.json").string());
  words.push_back("--gtest_filter=auto_pick_integration." + std::string(kStartupTest));
  const std::string command = checks::shell_command(words);
  std::vector<std::string> argv = wrapper_;
  argv.insert(argv.end(), {"script", "--quiet", "--return", "--command", command, "/dev/null"});
  const checks::Finished finished = checks::run_program(
      argv, contained({{"TEST_BIN_EXE_zib", fake("reads-the-terminal").string()},
                       {"TMPDIR", tmp_.string()},
                       {"SHELL", "/bin/sh"}}));
  EXPECT_EQ(finished.exit_code, 0) << finished.out << finished.err;
  EXPECT_TRUE(
      failure_messages(checks::read_file(reports_ / "report.json"), "auto_pick_integration.cpp")
          .empty());
  EXPECT_NE(checks::read_file(probe_ / "tty").find("No such device or address"), std::string::npos)
      << checks::read_file(probe_ / "tty");
  EXPECT_EQ(left(), "");
  EXPECT_TRUE(fs::is_empty(tmp_));
}

// A tree deeper than a path can be long goes with the home, with few descriptors (fewer than its
// levels) and with a small stack (a recursion would overflow it), whether it goes at the end of the
// check or in the sweep of the next run after a run killed outright.
TEST_F(ContainedRun, DeepTreeGoesWithTheHomeOnFewDescriptorsOrASmallStack) {
  if (kBuiltWithAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer's own frames do not fit the small stack this check sets";
  }
  contain(/*tmpfs=*/true);
  const std::vector<std::string> contained_wrapper = wrapper_;
  const EnvEdits edits{{"ZIB_TREE_DEPTH", "4000"}};
  const std::string suite = checks::shell_command(checks::target_command(kSuite));
  const std::string killed_then_swept =
      suite + " '--gtest_filter=*clean_startup'; " + suite + " --gtest_filter=none";
  for (const std::string limit : {"--nofile=64", "--stack=262144"}) {
    wrapper_ = contained_wrapper;
    run_through({"prlimit", limit, "--"});
    const SuiteRun run = run_test(kStartupTest, fake("leaves-a-deep-tree"), contained(edits));
    EXPECT_EQ(run.exit_code, 0) << limit << "\n" << run.console;
    EXPECT_TRUE(run.failures.empty()) << limit << "\n" << run.console;
    EXPECT_EQ(left(), "") << limit;

    // Killed outright once zib made the tree; the next run, in the same temporary directory,
    // sweeps.
    std::vector<std::string> argv = wrapper_;
    argv.insert(argv.end(), {"sh", "-c", killed_then_swept});
    const checks::Finished finished = checks::run_program(
        argv, contained(with(edits, {{"TEST_BIN_EXE_zib", fake("leaves-a-deep-tree").string()},
                                     {"ZIB_KILL_THE_SUITE", "1"},
                                     {"TMPDIR", tmp_.string()}})));
    EXPECT_EQ(finished.exit_code, 0) << limit << "\n" << finished.out << finished.err;
    EXPECT_EQ(left(), "") << limit;
  }
}

// The copy that --keep-home keeps (ZIB_CHECK_KEEP_HOME) of a failed check's home is bounded by its
// budget (ZIB_CHECK_KEEP_HOME_BUDGET, 1 MiB here), keeps a sparse file sparse, and leaves out
// unopened what is no file, folder or link (a FIFO would block its open, a device read without
// end); what it left out it names in the report and in KEPT-PARTIAL.txt, and it keeps the rest.
TEST_F(ContainedRun, KeptHomeIsBoundedAndNamesWhatItLeftOut) {
  contain();
  leftovers_expected_ = true;  // the kept copy, which is removed here
  const SuiteRun run = run_test(
      kStartupTest, fake("leaves-a-home-to-keep"),
      contained({{"ZIB_CHECK_KEEP_HOME", "1"}, {"ZIB_CHECK_KEEP_HOME_BUDGET", "1048576"}}));
  EXPECT_EQ(run.exit_code, 101) << run.console;
  EXPECT_EQ(left(), "");
  const std::vector<std::string> kept = recorded(run.report, "zib_kept_home");
  ASSERT_EQ(kept.size(), 1U) << run.console;
  const fs::path folder = kept[0];
  ASSERT_TRUE(fs::is_directory(folder)) << kept[0];
  std::string partial =
      "device: a character device, left out unopened\n"
      "fifo: a FIFO, left out unopened\n"
      "large: its 2097152 bytes of data would pass what is left of the copy's budget of 1048576 "
      "bytes\n"
      "socket: a socket, left out\n";
  if (kPortableBuild) {
    partial += "sparse: a sparse file of 268435456 bytes, which this system cannot copy as one\n";
  }
  EXPECT_EQ(recorded(run.report, "zib_kept_partial"), std::vector<std::string>{partial});
  EXPECT_EQ(checks::read_file(folder / "KEPT-PARTIAL.txt"),
            "This copy of the home is partial; it leaves out:\n" + partial);
  EXPECT_EQ(checks::read_file(folder / "words"), "a few words\n");
  EXPECT_EQ(checks::read_file(folder / "nested" / "inner"), "deeper\n");
  if (!kPortableBuild) {
    struct stat sparse {};
    ASSERT_EQ(::stat((folder / "sparse").c_str(), &sparse), 0);
    EXPECT_EQ(sparse.st_size, 256 << 20);
    EXPECT_LT(sparse.st_blocks * 512, 1 << 20) << "the copy wrote the sparse file's holes";
  }
  std::vector<std::string> copied;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    copied.push_back(entry.path().filename().string());
  std::sort(copied.begin(), copied.end());
  const std::vector<std::string> expected_copied =
      kPortableBuild ? std::vector<std::string>{"KEPT-PARTIAL.txt", "nested", "words"}
                     : std::vector<std::string>{"KEPT-PARTIAL.txt", "nested", "sparse", "words"};
  EXPECT_EQ(copied, expected_copied);
  fs::remove_all(folder);
  EXPECT_TRUE(fs::is_empty(tmp_)) << "the home went as ever";
}

// The failure messages the console shows: each is the text after a "...: Failure" line, up to the
// line GoogleTest ends it with.
std::vector<std::string> console_failures(const std::string& console) {
  std::vector<std::string> messages;
  std::istringstream lines(console);
  std::optional<std::string> message;
  for (std::string line; std::getline(lines, line);) {
    if (line.ends_with(": Failure")) {
      message.emplace();
    } else if (message && line.starts_with("[  FAILED  ]")) {
      messages.push_back(*message);
      message.reset();
    } else if (message) {
      *message += (message->empty() ? "" : "\n") + line;
    }
  }
  return messages;
}

// However few descriptors the suite may open, it ends with status 101 and a message that says
// which of its own steps ran short, or passes, and leaves nothing behind; it never crashes, and
// never blames zib for a shortage of its own. No report file is asked for: GoogleTest aborts when
// it cannot open one.
TEST_F(SuiteCheck, FewDescriptorsEndTheSuiteCleanlyAtAnyLimit) {
  if (kBuiltWithAddressSanitizer) {
    GTEST_SKIP() << "the sanitizers' runtime opens files of its own to check a type or to report, "
                    "which a low descriptor limit takes from it";
  }
  const std::string home_short =
      "failed to create a temporary home in " + tmp_.string() + ": Too many open files";
  const std::string run_short =
      "failed to run zib plugin-session-start: the suite itself could not set up the run: Too many "
      "open files";
  bool home_shortage_seen = false;
  bool run_shortage_seen = false;
  bool ran = false;
  bool passed = false;
  for (int limit = 0; limit <= 32 && !passed; ++limit) {
    std::vector<std::string> argv{"prlimit", "--nofile=" + std::to_string(limit), "--"};
    for (const std::string& word : checks::target_command(kSuite)) argv.push_back(word);
    const checks::Finished finished =
        checks::run_program(argv, with_reference_zib({{"TMPDIR", tmp_.string()}}));
    const std::string at = "RLIMIT_NOFILE=" + std::to_string(limit) + "\n" + finished.out;
    // Below some limit the program cannot even be loaded (the dynamic loader needs a descriptor
    // to open the C library; an emulator needs more): none of the suite's code runs there.
    if (!ran && finished.exit_code == 127 &&
        finished.err.find("error while loading shared libraries") != std::string::npos) {
      continue;
    }
    ran = true;
    EXPECT_TRUE(finished.exit_code == 0 || finished.exit_code == 101) << at << finished.err;
    EXPECT_TRUE(fs::is_empty(tmp_)) << at;
    passed = finished.exit_code == 0;
    for (const std::string& message : console_failures(finished.out)) {
      // The clear path's fixture may run short as it writes the live instance.
      const bool fixture_short = message.starts_with("failed to write " + tmp_.string()) &&
                                 message.ends_with(": Too many open files");
      home_shortage_seen = home_shortage_seen || message == home_short;
      run_shortage_seen = run_shortage_seen || message == run_short;
      EXPECT_TRUE(message == home_short || message == run_short || fixture_short)
          << at << "\nunexpected: " << message;
    }
  }
  EXPECT_TRUE(home_shortage_seen && run_shortage_seen && passed)
      << "every step ran short at some limit, and the suite passed at a higher one";
}

// Only files that are provably the lock files of abandoned homes are opened, and only homes that
// are provably the suite's are removed: not a hard link to another file planted under a lock
// file's name, a FIFO (which would block an open), a link to a device that reads without end, a
// symbolic link, another user's lock file, nor a home of another user's beside a lock file of this
// one. None of those is even opened: to look is enough to leave them. A folder of this user's
// under a lock file's name is left too, and named. So for the homes of earlier versions.
TEST_F(SuiteCheck, SweepTouchesOnlyWhatIsProvablyItsOwn) {
  const fs::path secret = probe_ / "secret";
  checks::write_file(secret, "not the suite's");
  const fs::path lock_like = probe_ / "lock-like";
  checks::write_file(lock_like, "");
  for (const std::string_view prefix : kHomePrefixes) {
    SCOPED_TRACE(prefix);
    const auto home_with = [&](std::string_view name) { return home_folder(tmp_, prefix, name); };
    std::vector<fs::path> kept{home_with("hlink1"), home_with("fifo01"), home_with("slink1"),
                               home_with("zero01"), home_with("folder")};
    fs::create_hard_link(secret, lock_of(kept[0]));
    ASSERT_EQ(::mkfifo(lock_of(kept[1]).c_str(), 0600), 0);
    fs::create_symlink(lock_like, lock_of(kept[2]));
    fs::create_symlink("/dev/zero", lock_of(kept[3]));
    fs::create_directory(lock_of(kept[4]));
    if (::geteuid() == 0) {  // files of another user's take root to make
      kept.push_back(home_with("other1"));
      checks::write_file(lock_of(kept.back()), "");
      ASSERT_EQ(::chown(lock_of(kept.back()).c_str(), kLimitedUser, kNoGroup), 0);
      kept.push_back(home_with("other2"));
      checks::write_file(lock_of(kept.back()), "");
      ASSERT_EQ(::chown(kept.back().c_str(), kLimitedUser, kNoGroup), 0);
    }
    std::vector<std::string> suite = checks::target_command(kSuite);
    suite.emplace_back("--gtest_filter=none");
    const checks::OpenWatch watch(tmp_);
    const checks::Finished finished = checks::run_program(suite, {{"TMPDIR", tmp_.string()}});
    EXPECT_EQ(finished.exit_code, 0) << finished.out << finished.err;
    for (const fs::path& home : kept) {
      EXPECT_TRUE(fs::exists(home / "zibery")) << home;
      EXPECT_TRUE(fs::exists(fs::symlink_status(lock_of(home)))) << lock_of(home);
    }
    EXPECT_EQ(checks::read_file(secret), "not the suite's");
    // The one home kept with its lock file: the home of another user's beside a lock file of this
    // user's, which the sweep had to open to find out.
    const std::vector<std::string> expected_opens =
        ::geteuid() == 0 ? std::vector<std::string>{lock_of(kept.back()).filename().string()}
                         : std::vector<std::string>{};
    if (const std::optional<std::vector<std::string>> opened = watch.opened()) {
      EXPECT_EQ(*opened, expected_opens) << "the sweep opened files that are not provably its own";
    }
    EXPECT_NE(finished.err.find("note: " + lock_of(kept[4]).string() +
                                ", where a run kept its lock file, is a folder that the suite did "
                                "not make; it is left for you to remove\n"),
              std::string::npos)
        << finished.err;
    fs::remove_all(tmp_);
    fs::create_directory(tmp_);
  }
}

// A temporary directory that is missing or is a file fails every check with a message that names
// the variable and its value; the sweep finds nothing to do there.
TEST_F(SuiteCheck, UnusableTemporaryDirectoryIsNamed) {
  const fs::path file = probe_ / "a-file";
  checks::write_file(file, "");
  const struct {
    fs::path directory;
    std::string description;
  } cases[] = {{probe_ / "missing", "No such file or directory"}, {file, "Not a directory"}};
  for (const auto& [directory, description] : cases) {
    const SuiteRun run = run_suite({}, with_reference_zib({{"TMPDIR", directory.string()}}));
    EXPECT_EQ(run.exit_code, 101) << run.console;
    EXPECT_EQ(run.failures,
              std::vector<std::string>(4, "the temporary directory TMPDIR=" + directory.string() +
                                              " cannot be used: " + description));
  }
}

}  // namespace

}  // namespace suite_checks
