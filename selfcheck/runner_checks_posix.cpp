// Checks of the runner against a zib that turns on what runs it: signals to the check program,
// names planted where the runner keeps its files. Each run is contained as the suite's own hostile
// checks are: under a time limit, as the only child of the first process of a pid namespace of its
// own, which notes what the run left before the kernel ends it.

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "freezer.h"
#include "platform/run.h"

namespace {

namespace fs = std::filesystem;

const std::string kRunner = RUNNER_EXECUTABLE;
// A user of no name and a group of its own, not nobody: nobody's ids are the ones a user namespace
// shows for every id it does not map, which the runner therefore never makes for them.
constexpr unsigned kUser = 64123;
constexpr unsigned kNoGroup = 64123;
const std::string kStartupCheck = "auto_pick_integration.emits_auto_pick_on_clean_startup";

struct Attack {
  std::string name;
  std::string signal;              // what zib sends
  std::string target;              // to whom: "" for its check program, or "grandparent"
  bool as_user;                    // else as root
  std::string verdict;             // the verdict line's start
  std::vector<std::string> lines;  // each a line of the runner's output, as it starts
};

void PrintTo(const Attack& attack, std::ostream* out) { *out << attack.name; }

class RunnerUnderAttack : public testing::TestWithParam<Attack> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a pid namespace takes root";
    // What zib leaves in a session of its own is found only where a process can be the reaper of
    // its orphans (Linux's subreaper), which the portable build does without.
    if (!platform::contains_detached_processes()) {
      GTEST_SKIP() << "this build cannot contain processes that leave zib's session";
    }
    for (const fs::path& folder : {tmp_, probe_}) fs::create_directory(folder);
  }

  // Runs the runner on the startup check against `zib`, contained; as kUser when asked.
  checks::Finished run_contained(const fs::path& zib, bool as_user, checks::EnvEdits edits,
                                 const std::string& timeout = "20",
                                 const std::vector<std::string>& runner_wrapper = {}) {
    std::vector<std::string> command = runner_wrapper;
    command.insert(command.end(), {kRunner, "--timeout", timeout, zib.string(), "--",
                                   "--gtest_filter=" + kStartupCheck});
    return run_contained_command(command, as_user, std::move(edits));
  }

  // Runs `command`, contained; as kUser when asked.
  checks::Finished run_contained_command(const std::vector<std::string>& command, bool as_user,
                                         checks::EnvEdits edits) {
    std::vector<std::string> argv{
        "timeout",      "--signal=KILL", "60",
        "unshare",      "--pid",         "--fork",
        "--mount-proc", "--kill-child",  checks::fake("pid-namespace-init").string()};
    if (as_user) {
      fs::permissions(scratch_.path(),
                      fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
      for (const fs::path& folder : {tmp_, probe_}) {
        EXPECT_EQ(::chown(folder.c_str(), kUser, kNoGroup), 0) << folder;
      }
      argv.insert(argv.end(), {"setpriv", "--reuid=" + std::to_string(kUser),
                               "--regid=" + std::to_string(kNoGroup), "--clear-groups", "--"});
    }
    argv.insert(argv.end(), command.begin(), command.end());
    edits["ZIB_PROBE_DIR"] = probe_.string();
    edits["TMPDIR"] = tmp_.string();
    edits["NAMESPACE_TMPFS"] = "1";
    edits["XDG_CACHE_HOME"] = (probe_ / "cache").string();
    return checks::run_program(argv, edits);
  }

  // What the run left in its namespace: a line per process or per file in its TMPDIR.
  [[nodiscard]] std::string left() const {
    if (!fs::exists(probe_ / "left")) return "nothing noted: the run outlived its time limit";
    return checks::read_file(probe_ / "left");
  }

  checks::ScratchDir scratch_;
  fs::path tmp_ = scratch_.path() / "tmp";
  fs::path probe_ = scratch_.path() / "probe";
};

bool has_line_starting(const std::string& text, const std::string& start) {
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = std::min(text.find('\n', from), text.size());
    if (std::string_view(text).substr(from, end - from).starts_with(start)) return true;
    from = end + 1;
  }
  return false;
}

// A zib that stops, or ends, the check program running it: the check fails naming what happened,
// a stopped program is resumed and so ends, and nothing of the check outlives the runner, neither
// the helper zib left in a session of its own nor the check's home and lock. What lies above the
// check program (the runner) zib cannot see: a signal to it goes nowhere, and the check passes.
TEST_P(RunnerUnderAttack, NamesWhatHappenedAndLeavesNothing) {
  const Attack& attack = GetParam();
  const checks::Finished finished =
      run_contained(checks::fake("signals-what-runs-it"), attack.as_user,
                    {{"ZIB_PROBE_SIGNAL", attack.signal}, {"ZIB_PROBE_TARGET", attack.target}});
  EXPECT_EQ(finished.exit_code, attack.verdict == "PASSED   " ? 0 : 101)
      << finished.out << finished.err;
  EXPECT_TRUE(has_line_starting(finished.out, attack.verdict + kStartupCheck)) << finished.out;
  for (const std::string& line : attack.lines) {
    EXPECT_TRUE(has_line_starting(finished.out, "         " + line)) << line << "\n"
                                                                     << finished.out;
  }
  EXPECT_EQ(left(), "") << finished.out;
}

const std::string kEndedHelper = "still running once the check program had ended, and ended: ";

std::vector<Attack> attacks() {
  std::vector<Attack> cases;
  for (const bool as_user : {false, true}) {
    const std::string who = as_user ? "_as_a_user" : "_as_root";
    for (const char* signal : {"STOP", "TSTP"}) {
      cases.push_back(
          {std::string("stopped_by_sig") + signal + who,
           signal,
           "",
           as_user,
           "FAILED   ",
           {"the check program was stopped (SIG" + std::string(signal) + ") and resumed"}});
    }
    for (const char* signal : {"KILL", "USR1", "QUIT"}) {
      cases.push_back({std::string("ended_by_sig") + signal + who,
                       signal,
                       "",
                       as_user,
                       "BROKEN   ",
                       {"the check program was ended by SIG" + std::string(signal) +
                            ", which the runner did not send",
                        kEndedHelper}});
    }
    for (const char* signal : {"STOP", "KILL", "TERM"}) {
      cases.push_back({std::string("runner_sent_sig") + signal + who,
                       signal,
                       "grandparent",
                       as_user,
                       "PASSED   ",
                       {}});
    }
  }
  return cases;
}

// A root zib that traces its check program holds it stopped: at the time limit the runner names
// the tracer, kills the program past the grace, says it did, and ends what it left.
TEST_F(RunnerUnderAttack, NamesTheTracerOfAProgramHeldStill) {
  const checks::Finished finished =
      run_contained(checks::fake("holds-its-parent-traced"), false, {}, "5");
  EXPECT_EQ(finished.exit_code, 101) << finished.out << finished.err;
  EXPECT_EQ(left(), "") << finished.out;
  // Under load the trace does not always take hold before the program has seen zib end (the
  // sanitizer build, many tests at once): the check fails then as any other, and only the
  // verdict and what is left are the same.
  if (!has_line_starting(finished.out, "TIMEOUT  " + kStartupCheck)) {
    EXPECT_TRUE(has_line_starting(finished.out, "FAILED   " + kStartupCheck)) << finished.out;
    return;
  }
  for (const std::string line :
       {"no verdict within 5 s, the time limit of a check; the check program did not end when "
        "asked and was killed, and what it left was ended",
        "the check program was traced by "}) {
    EXPECT_TRUE(has_line_starting(finished.out, "         " + line)) << line << "\n"
                                                                     << finished.out;
  }
  EXPECT_EQ(left(), "") << finished.out;
}

// The runner's output as lines, with the time a check took left out: "(1.234s)" reads "(s)".
std::vector<std::string> lines_without_times(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = std::min(text.find('\n', from), text.size());
    std::string line = text.substr(from, end - from);
    const std::size_t open = line.rfind(" (");
    if (line.ends_with("s)") && open != std::string::npos &&
        line.find_first_not_of("0123456789.", open + 2) == line.size() - 2) {
      line.erase(open + 2, line.size() - 2 - (open + 2));
    }
    lines.push_back(line);
    from = end + 1;
  }
  return lines;
}

// Interrupted while zib holds every check program still (traced, as root may): the runner names
// each check as interrupted, in run order, ends by the first signal and leaves nothing. A second
// signal kills the programs at once rather than the runner alone, which left them stopped for
// good; one alone waits out the grace of 10 s first.
TEST_F(RunnerUnderAttack, InterruptedWhileChecksAreHeldStillLeavesNothing) {
  const std::string wait_then_signal =
      "first=$1 second=$2; shift 2; \"$@\" & runner=$!; "
      "until [ \"$(find \"$ZIB_PROBE_DIR\" -name 'held.*' | wc -l)\" -ge 4 ]; do sleep 0.1; done; "
      "kill -s \"$first\" $runner; "
      "if [ -n \"$second\" ]; then sleep 1; kill -s \"$second\" $runner; fi; "
      "wait $runner";
  const fs::path zib = checks::fake("holds-its-parent-traced");
  const struct {
    std::string first;
    std::string second;  // none: one signal alone
    int exit_code;       // as the shell that waited for the runner says it ended
    std::string why;
  } cases[] = {
      {"TERM", "TERM", 128 + SIGTERM,
       "the run was interrupted again; the check program was killed at once"},
      {"HUP", "TERM", 128 + SIGHUP,
       "the run was interrupted again; the check program was killed at once"},
      {"TERM", "", 128 + SIGTERM,
       "the run was interrupted; the check program did not end within 10 s of being told and was "
       "killed"},
  };
  for (const auto& [first, second, exit_code, why] : cases) {
    for (const fs::directory_entry& mark : fs::directory_iterator(probe_)) fs::remove(mark.path());
    const checks::Finished finished = run_contained_command(
        {"sh", "-c", wait_then_signal, "sh", first, second, kRunner, "-j4", "--timeout", "60",
         zib.string(), "--", "--gtest_filter=auto_pick_integration.*"},
        false, {});
    std::vector<std::string> expected{"checking " + zib.string() + " (time limit 60 s per check)"};
    for (const char* check :
         {"coexists_with_driftwork_reorientation_on_clear", "emits_auto_pick_on_clean_startup",
          "rejects_mireth_wrapper_agent_type", "rejects_silently_when_handoff_child"}) {
      expected.push_back("INTERRUPTED  auto_pick_integration." + std::string(check) + " (s)");
      expected.push_back("         " + why);
    }
    EXPECT_EQ(finished.exit_code, exit_code) << first << second << "\n" << finished.err;
    // zib itself, killed with its program, may still be dying when the runner looks, and is then
    // named as ended under one of the checks.
    std::vector<std::string> lines = lines_without_times(finished.out);
    std::erase_if(lines, [](const std::string& line) {
      return line.starts_with("         " + kEndedHelper) &&
             line.find(" (python3) ") != std::string::npos;
    });
    EXPECT_EQ(lines, expected) << first << second << "\n" << finished.out;
    EXPECT_EQ(left(), "") << first << second << "\n" << finished.out;
  }
}

// A set-up error amid checks run side by side (the next check's program cannot start, for zib
// planted a name in its console's place): the check still running is asked to stop and cleans up,
// the checks that finished are printed, and only then does the run end in one line, with exit
// status 3 and nothing left.
TEST_F(RunnerUnderAttack, SetUpErrorAmidChecksStopsTheOthersFirst) {
  const fs::path zib = checks::fake("plants-a-name-for-a-later-check");
  const checks::Finished finished =
      run_contained_command({kRunner, "-j2", "--timeout", "60", zib.string(), "--",
                             "--gtest_filter=auto_pick_integration.*"},
                            false, {{"ZIB_PROBE_REAL", REFERENCE_ZIB_EXECUTABLE}});
  EXPECT_EQ(finished.exit_code, 3) << finished.out << finished.err;
  EXPECT_EQ(lines_without_times(finished.out),
            (std::vector<std::string>{
                "checking " + zib.string() + " (time limit 60 s per check)",
                "PASSED   auto_pick_integration.coexists_with_driftwork_reorientation_on_clear (s)",
                "INTERRUPTED  auto_pick_integration.emits_auto_pick_on_clean_startup (s)",
                "         the run could not go on; the check program was asked to stop and ended"}))
      << finished.out;
  EXPECT_EQ(finished.err, "zib-auto-pick: cannot start " +
                              (fs::path(kRunner).parent_path() / "auto_pick_integration").string() +
                              ": File exists\n");
  EXPECT_EQ(left(), "") << finished.out;
}

// A runner killed outright (SIGKILL: a cancelled CI job, CTest's timeout) takes zib with it: the
// keeper of each check program's namespace ends with the runner, and the namespace with it. Only
// the check's home is left, for the next run's sweep.
TEST_F(RunnerUnderAttack, RunnerKilledOutrightTakesZibWithIt) {
  // Looked at a second after the runner's end, while the namespace that contains the run still
  // lives (its end would take zib down anyway): the fake that hangs holds its lock while it runs.
  const std::vector<std::string> kill_and_look{
      "sh", "-c",
      "timeout --signal=KILL 2 \"$@\"; status=$?; sleep 1; "
      "if flock -n \"$ZIB_PROBE_DIR/alive\" true; then echo gone; else echo running; fi "
      ">\"$ZIB_PROBE_DIR/zib\"; exit $status",
      "sh"};
  const checks::Finished finished =
      run_contained(checks::fake("hangs"), false, {}, "60", kill_and_look);
  EXPECT_EQ(finished.exit_code, 137) << finished.out << finished.err;
  EXPECT_EQ(checks::read_file(probe_ / "zib"), "gone\n") << "zib outlived the runner";
}

// A process zib froze in a cgroup v1 freezer cannot end, and so holds the end of its check
// program's pid namespace, and of the namespace's keeper: the runner gives it a moment, names it
// and the keeper it held, and goes on rather than wait for them for good.
TEST_F(RunnerUnderAttack, AProcessThatCannotEndHoldsTheRunNoLonger) {
  if (!checks::Freezer::available()) {
    GTEST_SKIP() << "no cgroup v1 freezer is mounted at " << checks::Freezer::kHierarchy;
  }
  // Thawed once the run has ended and the contained run has noted what is left.
  const checks::Freezer freezer(probe_ / "left");
  ASSERT_TRUE(freezer.made()) << freezer.folder();
  const checks::Finished finished = run_contained(checks::fake("freezes-a-detached-helper"), false,
                                                  {{"ZIB_FREEZER", freezer.folder().string()}});
  EXPECT_EQ(finished.exit_code, 101) << finished.out << finished.err;
  EXPECT_TRUE(has_line_starting(finished.out, "FAILED   " + kStartupCheck)) << finished.out;
  EXPECT_NE(finished.out.find(" (sleep) D (disk sleep), as its pid namespace numbers it"),
            std::string::npos)
      << finished.out;
  EXPECT_NE(finished.out.find(" (the keeper of the check program's pid namespace), which cannot "
                              "end while a process in the namespace will not: left running"),
            std::string::npos)
      << finished.out;
}

// A root zib that moves its check program into its own run cgroup: the program leaves it before
// it freezes and kills it (when zib leaves a process behind) or removes it (when zib leaves
// nothing), so the check ends with its verdict, nothing stays frozen and the cgroup goes. Where the
// machine's cgroups are v1, the contained run mounts the v2 hierarchy for itself.
TEST_F(RunnerUnderAttack, ProgramMovedIntoTheRunCgroupLeavesItFirst) {
  for (const char* leave : {"", "1"}) {
    const checks::Finished finished =
        run_contained(checks::fake("moves-its-parent-into-its-cgroup"), false,
                      {{"ZIB_PROBE_REAL", REFERENCE_ZIB_EXECUTABLE},
                       {"NAMESPACE_CGROUP2", "1"},
                       {"ZIB_PROBE_LEAVE", leave}});
    if (finished.exit_code == 125) GTEST_SKIP() << "no cgroup v2 hierarchy can be mounted here";
    EXPECT_EQ(finished.exit_code, 0) << leave << "\n" << finished.out << finished.err;
    EXPECT_TRUE(has_line_starting(finished.out, "PASSED   " + kStartupCheck)) << finished.out;
    EXPECT_TRUE(fs::exists(probe_ / "cgroup")) << "zib was never in a run cgroup";
    EXPECT_EQ(left(), "") << finished.out;  // which names the cgroup if it is still there
    fs::remove(probe_ / "cgroup");
  }
}

INSTANTIATE_TEST_SUITE_P(Runner, RunnerUnderAttack, testing::ValuesIn(attacks()),
                         [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

const std::string kReferenceZib = REFERENCE_ZIB_EXECUTABLE;

// A temporary folder whose name is as long as a path may be, and a file-size limit: the run ends
// in one line, with exit 3 where it cannot start, and a check that failed names the signal.
TEST(RunnerFiles, SystemLimitsEndTheRunInOneLine) {
  const checks::ScratchDir scratch;
  fs::path tmp = scratch.path();
  while (tmp.string().size() < 4080 - 210) tmp /= std::string(200, 'n');
  tmp /= std::string(4080 - tmp.string().size() - 1, 'z');
  // Made a level at a time from inside, for the whole path is too long to name at once.
  std::error_code ignored;
  fs::create_directories(tmp, ignored);
  const struct {
    std::string name;
    std::vector<std::string> wrapper;
    checks::EnvEdits edits;
    int exit_code;
    std::string err;
  } cases[] = {
      {"long TMPDIR", {}, {{"TMPDIR", tmp.string()}}, 3, "zib-auto-pick: "},
      // Above what a program's listing takes, below any report of a check: the report's size
      // follows the machine (its PATH is in it), so the limit keeps a wide margin both ways.
      {"RLIMIT_FSIZE", {"prlimit", "--fsize=1024", "--"}, {}, 101, ""},
  };
  for (const auto& [name, wrapper, edits, exit_code, err] : cases) {
    std::vector<std::string> argv = wrapper;
    argv.insert(argv.end(), {kRunner, "--timeout", "20", kReferenceZib, "--",
                             "--gtest_filter=" + kStartupCheck});
    checks::EnvEdits all = edits;
    all["XDG_CACHE_HOME"] = (scratch.path() / "cache").string();
    const checks::Finished finished = checks::run_program(argv, all);
    EXPECT_EQ(finished.exit_code, exit_code) << name << "\n" << finished.out << finished.err;
    EXPECT_EQ(finished.signal, 0) << name;
    EXPECT_TRUE(finished.err.starts_with(err)) << name << "\n" << finished.err;
    EXPECT_LE(std::count(finished.err.begin(), finished.err.end(), '\n'), 1) << name;
  }
}

}  // namespace

namespace {

// A home that zib made unremovable (an immutable file in it) is named under the verdict of a check
// that passed: the runner shows what the check recorded, which only its console said before.
TEST(RunnerFiles, NamesAHomeLeftBehindUnderAPassedCheck) {
  if (::geteuid() != 0) GTEST_SKIP() << "chattr +i takes root (CAP_LINUX_IMMUTABLE)";
  const checks::ScratchDir scratch;
  const fs::path probe = scratch.path() / "probe";
  fs::create_directory(probe);
  if (checks::run_program({"chattr", "+i", probe.string()}).exit_code != 0) {
    GTEST_SKIP() << "the file system of " << scratch.path() << " keeps no file immutable";
  }
  (void)checks::run_program({"chattr", "-i", probe.string()});
  // Whatever the check's end, what zib made unremovable is made removable again.
  const std::shared_ptr<void> thaw(nullptr, [&scratch](void*) {
    (void)checks::run_program({"chattr", "-R", "-i", scratch.path().string()});
  });
  const checks::Finished finished = checks::run_program(
      {kRunner, "--timeout", "20", checks::fake("leaves-what-cannot-be-removed").string(), "--",
       "--gtest_filter=" + kStartupCheck},
      {{"ZIB_FILE_ATTRIBUTE", "i"},
       {"TMPDIR", scratch.path().string()},
       {"XDG_CACHE_HOME", (probe / "cache").string()}});
  EXPECT_EQ(finished.exit_code, 0) << finished.out << finished.err;
  EXPECT_TRUE(has_line_starting(finished.out, "PASSED   " + kStartupCheck)) << finished.out;
  EXPECT_TRUE(has_line_starting(
      finished.out, "         left behind: home " + (scratch.path() / "zib-check-home-").string()))
      << finished.out;
}

}  // namespace

namespace {

// After a check program that did not clean up (zib killed it), the runner sweeps the homes it
// could have made: a folder under a home's lock-file name that zib made during the check is named
// under the verdict by that sweep; one that lay there before the check started (another run's) is
// named once, by the note of the check program's own sweep at its start, not again as the check's.
TEST(RunnerFiles, NamesOnlyWhatTheCheckCouldHaveLeft) {
  const struct {
    std::string name;
    bool made_by_zib;
    std::vector<std::string> left_behind;  // the "left behind:" lines, after the temporary folder
  } cases[] = {
      {"made before the run",
       false,
       {"zib-check-home-AAAAAA.lock, where a run kept its lock file, is a folder that the suite "
        "did not make; it is left for you to remove"}},
      {"made by zib",
       true,
       {"zib-check-home-AAAAAA.lock (a home the check program left, which could not be "
        "removed)"}},
  };
  for (const auto& [name, made_by_zib, left_behind] : cases) {
    const checks::ScratchDir scratch;
    const fs::path tmp = scratch.path() / "tmp";
    const fs::path folder = tmp / "zib-check-home-AAAAAA.lock";
    fs::create_directories(made_by_zib ? tmp : folder);
    checks::EnvEdits edits{{"ZIB_PROBE_DIR", scratch.path().string()},
                           {"ZIB_PROBE_SIGNAL", "KILL"},
                           {"TMPDIR", tmp.string()},
                           {"XDG_CACHE_HOME", (scratch.path() / "cache").string()}};
    if (made_by_zib) edits["ZIB_PROBE_FOLDER"] = folder.string();
    const checks::Finished finished = checks::run_program(
        {"timeout", "--signal=KILL", "60", kRunner, "--timeout", "20",
         checks::fake("signals-what-runs-it").string(), "--", "--gtest_filter=" + kStartupCheck},
        edits);
    EXPECT_EQ(finished.exit_code, 101) << name << "\n" << finished.out << finished.err;
    EXPECT_TRUE(has_line_starting(finished.out, "BROKEN   " + kStartupCheck)) << finished.out;
    std::vector<std::string> named;
    const std::string start = "         left behind: " + tmp.string() + "/";
    for (const std::string& line : lines_without_times(finished.out)) {
      if (line.starts_with("         left behind: ")) {
        named.push_back(line.starts_with(start) ? line.substr(start.size()) : line);
      }
    }
    EXPECT_EQ(named, left_behind) << name << "\n" << finished.out;
    EXPECT_EQ(finished.stragglers, 0) << name;
  }
}

// Two check programs that end while the runner is busy with a third (sweeping the many files of
// its home): one ended of itself and passes, the other was killed and left a helper running. The
// helper is named under the check whose program left it, not under the one that passed: by the
// program's namespace where there is one, else because the runner reaps both before it looks for
// what either left, the killed one first.
TEST(RunnerFiles, NamesWhatAProgramLeftUnderItsOwnCheck) {
  if (!platform::contains_detached_processes()) {
    GTEST_SKIP() << "this build cannot contain processes that leave zib's session";
  }
  const std::string filter =
      std::string("--gtest_filter=auto_pick_integration.coexists*:") +
      "auto_pick_integration.emits*:" + "auto_pick_integration.rejects_mireth*";
  const checks::ScratchDir scratch;
  const fs::path tmp = scratch.path() / "tmp";
  fs::create_directory(tmp);
  const checks::Finished finished =
      checks::run_program({"timeout", "--signal=KILL", "120", kRunner, "-j3", "--timeout", "60",
                           checks::fake("ends-side-by-side").string(), "--", filter},
                          {{"ZIB_PROBE_DIR", scratch.path().string()},
                           {"ZIB_PROBE_FILES", "200000"},
                           {"ZIB_PROBE_REAL", kReferenceZib},
                           {"TMPDIR", tmp.string()},
                           {"XDG_CACHE_HOME", (scratch.path() / "cache").string()}});
  EXPECT_EQ(finished.exit_code, 101) << finished.out << finished.err;
  // Each verdict line, and under it the lines that name the helper still running (a zib that
  // killed its program may be named under its check as it ends).
  std::vector<std::string> verdicts;
  for (const std::string& line : lines_without_times(finished.out)) {
    if (line.starts_with("BROKEN   ") || line.starts_with("PASSED   ") ||
        line.starts_with("FAILED   ")) {
      verdicts.push_back(line.substr(0, line.find_first_of(" :", 9)));
    } else if (line.starts_with("         " + kEndedHelper) &&
               line.find(" (sleep) ") != std::string::npos) {
      verdicts.push_back("  " + line.substr(9, kEndedHelper.size()));
    }
  }
  EXPECT_EQ(
      verdicts,
      (std::vector<std::string>{
          "BROKEN   auto_pick_integration.coexists_with_driftwork_reorientation_on_clear",
          "PASSED   auto_pick_integration.emits_auto_pick_on_clean_startup",
          "BROKEN   auto_pick_integration.rejects_mireth_wrapper_agent_type", "  " + kEndedHelper}))
      << finished.out;
  EXPECT_EQ(finished.stragglers, 0);
}

}  // namespace

namespace {

// A zib that opens the runner's terminal by its path and turns its echo off: the runner puts the
// terminal's modes back after the check, so the shell after it echoes again.
TEST(RunnerFiles, PutsTheTerminalsModesBackAfterEachCheck) {
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "no script(1) to give the runner a terminal";
  const std::string command =
      "export ZIB_PROBE_TTY=\"$(tty)\"; " +
      checks::shell_command({kRunner, checks::fake("changes-the-terminal").string(), "--timeout",
                             "20", "--", "--gtest_filter=" + kStartupCheck}) +
      "; stty -a";
  const checks::Finished finished =
      checks::run_program({"/usr/bin/script", "-qec", command, "/dev/null"},
                          {{"ZIB_PROBE_REAL", kReferenceZib}, {"NO_COLOR", "1"}});
  EXPECT_NE(finished.out.find("PASSED   " + kStartupCheck), std::string::npos) << finished.out;
  EXPECT_NE(finished.out.find(" echo "), std::string::npos) << finished.out;
  EXPECT_EQ(finished.out.find("-echo "), std::string::npos) << finished.out;
}

}  // namespace
