// Checks of the runner, zib-auto-pick, run as a user runs it (the check programs beside it) against
// small fake zibs: what it adds to what check-zib always did, whose own checks (script_checks.cpp)
// run through it too.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/path_text.h"

namespace {

namespace fs = std::filesystem;

const std::string kRunner = RUNNER_EXECUTABLE;
const std::string kReferenceZib = REFERENCE_ZIB_EXECUTABLE;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The verdict lines' words and checks, without times or reasons.
std::vector<std::string> verdicts_of(const std::string& console) {
  std::vector<std::string> verdicts;
  for (const std::string& line : lines_of(console)) {
    for (const char* word : {"PASSED ", "FAILED ", "SKIPPED ", "TIMEOUT ", "BROKEN "}) {
      if (line.starts_with(word)) verdicts.push_back(line.substr(0, line.find_first_of(" (:", 9)));
    }
  }
  return verdicts;
}

const std::vector<std::string> kFour{
    "auto_pick_integration.coexists_with_driftwork_reorientation_on_clear",
    "auto_pick_integration.emits_auto_pick_on_clean_startup",
    "auto_pick_integration.rejects_mireth_wrapper_agent_type",
    "auto_pick_integration.rejects_silently_when_handoff_child"};

std::vector<std::string> each_as(const char* word, const std::vector<std::string>& checks) {
  std::vector<std::string> lines;
  lines.reserve(checks.size());
  for (const std::string& check : checks) lines.push_back(word + check);
  return lines;
}

// The runner, its programs, their digests and the reference zib, copied into `bin`.
fs::path copy_of_the_build(const fs::path& bin) {
  // From UTF-8 as the build names it, not through Windows' code page: the clone's path may hold a
  // letter beyond ASCII.
  const fs::path built = platform::path_from_utf8(kRunner).parent_path();
  const std::string exe = checks::kWindows ? ".exe" : "";
  fs::create_directories(bin);
  for (const std::string& name :
       {"zib-auto-pick" + exe, "auto_pick_integration" + exe, "hook_contract" + exe, "zib" + exe,
        std::string("zib-auto-pick.digests")}) {
    fs::copy_file(built / name, bin / name);
  }
  return bin / ("zib-auto-pick" + exe);
}

// A check program changed since it was built (here one that prints nothing and passes, as a zib
// that overwrote it would leave it) is never run, nor are programs without their record: one
// line, exit 3, before any check.
TEST(Runner, RunsOnlyTheCheckProgramsBuiltBesideIt) {
  const checks::ScratchDir scratch;
  const std::string exe = checks::kWindows ? ".exe" : "";
  const fs::path runner = copy_of_the_build(scratch.path() / "bin");
  const fs::path zib = scratch.path() / "bin" / ("zib" + exe);
  const checks::Finished intact = checks::run_program({runner.string(), zib.string()});
  EXPECT_EQ(intact.exit_code, 0) << intact.out << intact.err;

  const fs::path forged = scratch.path() / "bin" / ("hook_contract" + exe);
  fs::remove(forged);
  if (checks::kWindows) {
    fs::copy_file(zib, forged);  // another program in its place
  } else {
    checks::write_file(forged, "#!/bin/sh\nexit 0\n");
    fs::permissions(forged, fs::perms::owner_all);
  }
  const checks::Finished refused = checks::run_program({runner.string(), zib.string()});
  EXPECT_EQ(refused.exit_code, 3) << refused.out;
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "zib-auto-pick: hook_contract is not the program that was built beside this runner "
            "(its SHA-256 differs from zib-auto-pick.digests); rebuild it, or unpack the archive "
            "again\n");

  fs::remove(scratch.path() / "bin" / "zib-auto-pick.digests");
  const checks::Finished unrecorded = checks::run_program({runner.string(), zib.string()});
  EXPECT_EQ(unrecorded.exit_code, 3) << unrecorded.out;
  EXPECT_EQ(unrecorded.err,
            "zib-auto-pick: the record of the check programs' digests, "
            "zib-auto-pick.digests, is missing from " +
                (scratch.path() / "bin").string() +
                "; rebuild them, or unpack the archive again\n");
}

// The first processor this process may run on, as Linux tells it ("0" where it does not): a CI
// job's cpuset may leave out the machine's first.
std::string first_usable_processor() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("Cpus_allowed_list:")) continue;
    const std::size_t first = line.find_first_of("0123456789");
    if (first == std::string::npos) break;
    return line.substr(first, line.find_first_not_of("0123456789", first) - first);
  }
  return "0";
}

// Side by side: a zib that answers only once four runs of it have started passes the four checks
// with four at a time, their lines still in run order; one at a time, the first checks wait
// alone until their limit. By default, one at a time where the runner may use one processor alone
// (Linux: its affinity, which `taskset` sets), whatever the machine has.
TEST(Runner, RunsChecksSideBySide) {
  if (checks::kWindows) GTEST_SKIP() << "the fake that waits for company is a shell script";
  const std::vector<std::string> one_at_a_time{"TIMEOUT  " + kFour[0], "TIMEOUT  " + kFour[1],
                                               "TIMEOUT  " + kFour[2], "PASSED   " + kFour[3]};
  const struct {
    std::vector<std::string> before;  // the runner's command line up to its zib
    std::vector<std::string> verdicts;
    int exit_code;
  } cases[] = {
      {{kRunner, "-j4", "--timeout", "60"}, each_as("PASSED   ", kFour), 0},
      {{kRunner, "-j1", "--timeout", "2"}, one_at_a_time, 101},
      {{"taskset", "--cpu-list", first_usable_processor(), kRunner, "--timeout", "2"},
       one_at_a_time,
       101},
  };
  for (const auto& [before, verdicts, exit_code] : cases) {
    // The processors it may run on are a Linux call's to tell.
    if (before.front() == "taskset" && kPortableBuild) continue;
    const checks::ScratchDir probe;
    std::vector<std::string> argv = before;
    argv.insert(argv.end(), {checks::fake("waits-for-company").string(), "--",
                             "--gtest_filter=auto_pick_integration.*"});
    const checks::Finished finished =
        checks::run_program(argv, {{"ZIB_PROBE_DIR", probe.path().string()},
                                   {"ZIB_PROBE_COMPANY", "4"},
                                   {"ZIB_PROBE_REAL", kReferenceZib}});
    EXPECT_EQ(finished.exit_code, exit_code) << before[1] << "\n" << finished.out << finished.err;
    EXPECT_EQ(verdicts_of(finished.out), verdicts) << before[1] << "\n" << finished.out;
    EXPECT_EQ(finished.stragglers, 0) << before[1];
  }
}

// A zib that hangs costs one time limit for checks run side by side: each is stopped at its limit
// in the way that lets its program clean up (SIGTERM on POSIX, its stop event on Windows), which
// still writes the report that the reproduce line comes from, and nothing outlives the runner.
TEST(Runner, StopsHangingChecksSideBySideSoTheyCleanUp) {
  const checks::ScratchDir probe;
  const checks::Finished finished =
      checks::run_program({kRunner, "-j4", "--timeout", "3", checks::fake("hangs").string(), "--",
                           "--gtest_filter=auto_pick_integration.*"},
                          {{"ZIB_PROBE_DIR", probe.path().string()}});
  EXPECT_EQ(finished.exit_code, 101) << finished.out << finished.err;
  EXPECT_EQ(verdicts_of(finished.out), each_as("TIMEOUT  ", kFour)) << finished.out;
  std::size_t reproduce_lines = 0;
  for (const std::string& line : lines_of(finished.out)) {
    reproduce_lines += line.starts_with("         reproduce: ") ? 1 : 0;
  }
  EXPECT_EQ(reproduce_lines, 4U) << finished.out;
  EXPECT_EQ(finished.stragglers, 0);
}

// Names planted where zib runs, under the names of the runner's consoles and reports: zib works
// in an empty folder of its own, which holds none of the runner's files, and the runner reads
// only regular files, up to a bound. Planted among the runner's own files (which a zib of the
// same user can reach), they stop the run in one line: nothing hangs, floods or crashes. (On
// Windows the plants are folders and large files: FIFOs and links to devices have no like there.)
TEST(RunnerFiles, NamesZibPlantsNeitherHangNorFloodTheRunner) {
  const struct {
    std::string where;
    int exit_code;
    std::string out;  // how the runner's output starts after its first line
    std::string err;  // how its standard error starts
  } cases[] = {
      {"here", 0, "PASSED   auto_pick_integration.coexists_with_driftwork_reorientation_on_clear",
       ""},
      {"outputs", 3, "", "zib-auto-pick: cannot start "},
  };
  for (const auto& [where, exit_code, out, err] : cases) {
    const checks::ScratchDir scratch;
    std::vector<std::string> argv{kRunner,
                                  "-j1",
                                  "--timeout",
                                  "20",
                                  checks::fake("plants-names-where-it-runs").string(),
                                  "--",
                                  "--gtest_filter=auto_pick_integration.*"};
    // A runner that hung would hold the whole test: on POSIX it is killed in time.
    if (!checks::kWindows) argv.insert(argv.begin(), {"timeout", "--signal=KILL", "60"});
    const std::string temporary = platform::utf8_of(scratch.path());
    const checks::Finished finished =
        checks::run_program(argv, {{"ZIB_PROBE_PLANT", where},
                                   {"ZIB_PROBE_REAL", kReferenceZib},
                                   {"TMPDIR", temporary},
                                   {"TMP", temporary},
                                   {"TEMP", temporary},
                                   {"XDG_CACHE_HOME", temporary + "/cache"}});
    EXPECT_EQ(finished.exit_code, exit_code) << where << "\n" << finished.out << finished.err;
    const std::string after_first =
        finished.out.substr(std::min(finished.out.find('\n') + 1, finished.out.size()));
    EXPECT_TRUE(after_first.starts_with(out)) << where << "\n" << finished.out;
    EXPECT_TRUE(finished.err.starts_with(err)) << where << "\n" << finished.err;
    EXPECT_LT(finished.out.size(), 10000U) << where;
  }
}

TEST(Runner, PrintsItsVersion) {
  const checks::Finished finished = checks::run_program({kRunner, "--version"});
  EXPECT_EQ(finished.exit_code, 0);
  EXPECT_EQ(finished.out, std::string("zib-auto-pick ") + RUNNER_VERSION + "\n");
  EXPECT_EQ(finished.err, "");
}

// As one CTest test the runner runs the one check it is given in every shard of a CI job's: the
// job's shard variables are CTest's run's to mind, not the single check's.
TEST(Runner, UnderCTestRunsItsCheckInEveryShard) {
  for (const char* index : {"0", "1"}) {
    const checks::Finished finished = checks::run_program(
        {kRunner, "--ctest", kReferenceZib, "--", "--gtest_filter=" + kFour[1]},
        {{"GTEST_TOTAL_SHARDS", "2"}, {"GTEST_SHARD_INDEX", index}, {"NO_COLOR", "1"}});
    EXPECT_EQ(finished.exit_code, 0) << index << finished.out << finished.err;
    EXPECT_EQ(verdicts_of(finished.out), each_as("PASSED   ", {kFour[1]})) << finished.out;
  }
}

// A bare name is a program on PATH, as a shell finds it, even where a file of that name lies in
// the working folder; a name PATH does not have is refused with the fix.
TEST(Runner, FindsABareZibOnPath) {
  if (checks::kWindows) GTEST_SKIP() << "PATH's form and the search for programs are POSIX's here";
  const checks::ScratchDir scratch;
  const fs::path bin = scratch.path() / "bin";
  fs::create_directories(bin);
  fs::copy_file(kReferenceZib, bin / "my-zib");
  const std::string path = bin.string() + ":/usr/bin:/bin";
  const checks::Finished found = checks::run_program(
      {kRunner, "my-zib", "--", "--gtest_filter=*clean_startup"}, {{"PATH", path}});
  EXPECT_EQ(found.exit_code, 0) << found.out << found.err;
  EXPECT_TRUE(found.out.starts_with("checking " + (bin / "my-zib").string() + " (")) << found.out;

  const checks::Finished missing = checks::run_program({kRunner, "no-such-zib"}, {{"PATH", path}});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_TRUE(missing.err.starts_with(
      "zib-auto-pick: no-such-zib: no such program on PATH; name a built zib (a path, relative "
      "or absolute, or a program on PATH)\nusage: "))
      << missing.err;
  EXPECT_EQ(missing.out, "");
}

// A mistyped GoogleTest option is answered in one line that names the option meant, before any
// check runs, where GoogleTest would print its whole help.
TEST(Runner, AnswersAMistypedOptionInOneLine) {
  const struct {
    std::string option;
    std::string message;
  } cases[] = {
      {"--gtest_filer=*clean*",
       "--gtest_filer=*clean*: no GoogleTest option zib-auto-pick knows (--gtest_filter?)"},
      {"--gtest-repeat=2",
       "--gtest-repeat=2: no GoogleTest option zib-auto-pick knows (--gtest_repeat?)"},
      {"-gtest_list_tests",
       "-gtest_list_tests: no GoogleTest option zib-auto-pick knows (--gtest_list_tests?)"},
      {"--verbose", "--verbose: no GoogleTest option zib-auto-pick knows"},
  };
  for (const auto& [option, message] : cases) {
    const checks::Finished finished = checks::run_program({kRunner, kReferenceZib, "--", option});
    EXPECT_EQ(finished.exit_code, 2) << option;
    std::string expected = "zib-auto-pick: ";
    expected.append(message).append("; see ").append(kRunner).append(" -- --help\n");
    EXPECT_EQ(finished.err, expected);
    EXPECT_EQ(finished.out, "");
  }
}

// --rerun-failed runs what failed in the last run, as its record keeps it; without a record it
// says so in one line and runs every check selected. A zib that always answers with the tag
// passes some of the four checks and fails the others.
TEST(Runner, RerunsTheChecksThatFailedLastTime) {
  const checks::ScratchDir scratch;
  const std::string record = (scratch.path() / "cache" / "last-failed").string();
  // A copy, for the fake's own name holds auto-pick, which the programs would note.
  const fs::path fake = checks::fake("emits-auto-pick-always");
  const fs::path zib = scratch.path() / ("zib" + fake.extension().string());
  fs::copy_file(fake, zib);
  const std::vector<std::string> argv{kRunner, "--rerun-failed=" + record, zib.string(), "--",
                                      "--gtest_filter=auto_pick_integration.*"};
  const checks::Finished first = checks::run_program(argv);
  EXPECT_EQ(first.exit_code, 101) << first.out << first.err;
  EXPECT_EQ(first.err, "zib-auto-pick: no record of an earlier run's failed checks (" + record +
                           "); running every check selected\n");
  EXPECT_EQ(verdicts_of(first.out).size(), 4U) << first.out;
  std::vector<std::string> failed;
  std::string kept;
  for (const std::string& verdict : verdicts_of(first.out)) {
    if (!verdict.starts_with("FAILED   ")) continue;
    failed.push_back(verdict.substr(9));
    kept += failed.back() + "\n";
  }
  ASSERT_FALSE(failed.empty()) << first.out;
  ASSERT_LT(failed.size(), 4U) << "the fake fails every check: " << first.out;
  EXPECT_EQ(checks::read_file(record), kept);

  const checks::Finished again = checks::run_program(argv);
  EXPECT_EQ(again.exit_code, 101) << again.out << again.err;
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(verdicts_of(again.out), each_as("FAILED   ", failed));

  // Once those pass, the record is empty, and there is nothing to rerun.
  const checks::Finished passing =
      checks::run_program({kRunner, "--rerun-failed=" + record, kReferenceZib, "--",
                           "--gtest_filter=auto_pick_integration.*"});
  EXPECT_EQ(passing.exit_code, 0) << passing.out << passing.err;
  EXPECT_EQ(verdicts_of(passing.out), each_as("PASSED   ", failed));
  EXPECT_EQ(checks::read_file(record), "");
  const checks::Finished nothing =
      checks::run_program({kRunner, "--rerun-failed=" + record, kReferenceZib});
  EXPECT_EQ(nothing.exit_code, 0);
  EXPECT_EQ(nothing.err, "zib-auto-pick: no check selected failed in the last run (" + record +
                             "); nothing to rerun\n");
  EXPECT_EQ(nothing.out, "");
}

// Colour is for a terminal: into a pipe, or with NO_COLOR set to anything, the lines are plain.
TEST(Runner, WritesNoColourIntoAPipe) {
  const checks::ScratchDir scratch;
  const fs::path fake = checks::fake("emits-auto-pick-always");
  const fs::path zib = scratch.path() / ("zib" + fake.extension().string());
  fs::copy_file(fake, zib);
  for (const checks::EnvEdits& variables :
       {checks::EnvEdits{}, checks::EnvEdits{{"NO_COLOR", ""}}}) {
    const checks::Finished finished = checks::run_program(
        {kRunner, zib.string(), "--", "--gtest_filter=auto_pick_integration.*"}, variables);
    EXPECT_EQ(finished.exit_code, 101);
    EXPECT_EQ(finished.out.find('\033'), std::string::npos) << finished.out;
  }
}

// On a terminal the verdict's word is coloured, unless NO_COLOR is set. util-linux's script gives
// the runner a terminal.
TEST(Runner, ColoursTheVerdictsOnATerminal) {
  if (checks::kWindows || !fs::exists("/usr/bin/script")) {
    GTEST_SKIP() << "no script(1) to give the runner a terminal";
  }
  const std::string command =
      checks::shell_command({kRunner, kReferenceZib, "--", "--gtest_filter=*clean_startup"});
  const struct {
    checks::EnvEdits variables;
    std::string verdict;
  } cases[] = {
      {{{"NO_COLOR", std::nullopt}}, "\033[32mPASSED\033[0m   " + kFour[1] + " ("},
      {{{"NO_COLOR", "1"}}, "PASSED   " + kFour[1] + " ("},
  };
  for (const auto& [variables, verdict] : cases) {
    const checks::Finished finished =
        checks::run_program({"/usr/bin/script", "-qec", command, "/dev/null"}, variables);
    EXPECT_EQ(finished.exit_code, 0) << finished.out;
    EXPECT_NE(finished.out.find("\n" + verdict), std::string::npos) << finished.out;
  }
}

}  // namespace
