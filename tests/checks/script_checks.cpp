// Checks of the README's commands as a user meets them: check-zib's command line and its time
// limit, check-host's host versions, and install-deps on a machine where packages are installed
// for two architectures.

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"

namespace {

namespace fs = std::filesystem;

const fs::path kScripts = SCRIPTS_DIR;
const fs::path kCheckZib = kScripts / "check-zib";
const std::string kUsage =
    "usage: scripts/check-zib [--timeout SECONDS] [--keep-home] [--no-install] [path/to/zib] "
    "[-- SUITE OPTIONS...] (see --help)\n";

class ScriptCheck : public testing::Test {
 protected:
  checks::ScratchDir scratch_;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The command under each failed check's verdict, by the check's full name.
std::map<std::string, std::string> reproduce_commands(const std::string& console) {
  std::map<std::string, std::string> commands;
  std::string check;
  for (const std::string& line : lines_of(console)) {
    if (line.starts_with("FAILED   ") || line.starts_with("TIMEOUT  ")) {
      check = line.substr(9, line.find(' ', 9) - 9);
    } else if (line.starts_with("         reproduce: ")) {
      commands[check] = line.substr(std::string_view("         reproduce: ").size());
    }
  }
  return commands;
}

// A wrong command line, or a path that is no runnable zib, is refused before anything is built,
// with the fix in one line.
TEST_F(ScriptCheck, CheckZibRefusesWhatItCannotRun) {
  const fs::path folder = scratch_.path();
  checks::write_file(folder / "not-executable", "#!/bin/sh\n");
  checks::write_file(folder / "no-interpreter-line", "echo hello\n");
  fs::permissions(folder / "no-interpreter-line", fs::perms::owner_all);
  const std::string missing = (folder / "missing").string();
  const std::string not_executable = (folder / "not-executable").string();
  const std::string no_line = (folder / "no-interpreter-line").string();
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{missing}, missing + ": no such file; name a built zib (a path, relative or absolute)"},
      {{folder.string()}, folder.string() + " is a folder; name the zib executable inside it"},
      {{not_executable},
       not_executable + " is not executable; make it so with: chmod +x " + not_executable},
      {{no_line},
       no_line + " is neither a program nor a script with a #! line; add one, such "
                 "as #!/bin/sh, as its first line"},
      {{"--verbose"}, "unknown option --verbose (options for the suite go after --)"},
      {{"--timeout", "soon"}, "--timeout takes a number of seconds above 0, not 'soon'"},
      {{"--timeout", "nan"}, "--timeout takes a number of seconds above 0, not 'nan'"},
      {{"a", "b"}, "one zib at a time: a and b"},
  };
  for (const auto& [arguments, message] : cases) {
    std::vector<std::string> argv{kCheckZib.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const checks::Finished finished = checks::run_program(argv);
    EXPECT_EQ(finished.exit_code, 2) << message;
    EXPECT_EQ(finished.err, std::string("check-zib: ").append(message).append("\n").append(kUsage));
    EXPECT_EQ(finished.out, "");
  }
}

// A host version that is no exact published version is refused before anything is installed or
// built: a range would install whatever the registry has that day, not a version one can name.
TEST_F(ScriptCheck, CheckHostRefusesWhatIsNoExactVersion) {
  const std::string usage =
      "usage: scripts/check-host [--timeout SECONDS] [--host-version VERSION | --host-versions "
      "A,B,...] [path/to/zib] (see --help)\n";
  const std::string listed = " (as `npm view @anthropic-ai/claude-code versions` lists them)";
  const std::string one = "--host-version takes an exact published version" + listed;
  const std::string list = "--host-versions takes exact published versions" + listed;
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"--host-version", "2.1"}, one + " or latest, not '2.1'"},
      {{"--host-version=^2.1.0"}, one + " or latest, not '^2.1.0'"},
      {{"--host-version"}, one + " or latest, not ''"},
      {{"--host-versions", "2.1.346,,1.0.62"}, list + " or latest, not ''"},
      {{"--host-versions", "2.1.346,next"}, list + " or latest, not 'next'"},
      {{"--host-version", "2.1.346", "--host-versions", "1.0.62"},
       "one --host-version or --host-versions at a time"},
  };
  const fs::path installs = fs::path(SCRIPTS_DIR).parent_path() / "build" / "hosts";
  for (const auto& [arguments, message] : cases) {
    std::vector<std::string> argv{(kScripts / "check-host").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const checks::Finished finished = checks::run_program(argv);
    EXPECT_EQ(finished.exit_code, 2) << message;
    EXPECT_EQ(finished.err, std::string("check-host: ").append(message).append("\n").append(usage));
    EXPECT_EQ(finished.out, "");
  }
  for (const char* version : {"2.1", "next", "^2.1.0"}) {
    EXPECT_FALSE(fs::exists(installs / version)) << "an install was begun for " << version;
  }
}

TEST_F(ScriptCheck, CheckZibHelpGoesToStandardOutput) {
  const checks::Finished finished = checks::run_program({kCheckZib.string(), "--help"});
  EXPECT_EQ(finished.exit_code, 0);
  EXPECT_TRUE(finished.out.starts_with("check-zib: the four auto-pick checks")) << finished.out;
  EXPECT_EQ(finished.err, "");
}

// A zib that never answers: the check ends at its time limit with a message that names it, and
// neither zib nor its home outlives it.
TEST_F(ScriptCheck, CheckZibStopsACheckAtItsTimeLimit) {
  const fs::path tmp = scratch_.path() / "tmp";
  const fs::path probe = scratch_.path() / "probe";
  fs::create_directories(tmp);
  fs::create_directories(probe);
  const checks::Finished finished =
      checks::run_program({kCheckZib.string(), "--timeout", "2", checks::fake("hangs").string(),
                           "--", "--gtest_filter=*clean_startup"},
                          {{"TMPDIR", tmp.string()}, {"ZIB_PROBE_DIR", probe.string()}});
  EXPECT_EQ(finished.exit_code, 101) << finished.out << finished.err;
  // Laid out as a failed check is, with the command that reruns zib as the check ran it.
  const std::vector<std::string> lines = lines_of(finished.out);
  ASSERT_EQ(lines.size(), 5U) << finished.out;
  EXPECT_TRUE(
      lines[1].starts_with("TIMEOUT  auto_pick_integration.emits_auto_pick_on_clean_startup ("))
      << lines[1];
  EXPECT_EQ(lines[2],
            "         no verdict within 2 s, the time limit of a check; zib and everything it "
            "started were stopped");
  EXPECT_TRUE(lines[3].starts_with("         reproduce: rerun=$(mktemp -d")) << lines[3];
  EXPECT_TRUE(lines[3].ends_with(checks::fake("hangs").string() + " plugin-session-start)"))
      << lines[3];
  EXPECT_EQ(lines[4], "0 passed, 1 failed");
  EXPECT_TRUE(fs::is_empty(tmp)) << "something was left in the temporary directory";
  EXPECT_EQ(finished.stragglers, 0) << "processes outlived check-zib";
  EXPECT_NE(::kill(std::stoi(checks::read_file(probe / "pid")), 0), 0) << "zib still runs";
}

// Options after -- go to the suite; the checks' reports come together in one file, with what ran.
TEST_F(ScriptCheck, CheckZibWritesOneReportOfTheChecksRun) {
  const fs::path report = scratch_.path() / "report.xml";
  const checks::Finished finished =
      checks::run_program({kCheckZib.string(), "--", "--gtest_filter=*rejects*",
                           "--gtest_output=xml:" + report.string()});
  EXPECT_EQ(finished.exit_code, 0) << finished.out << finished.err;
  EXPECT_TRUE(finished.out.ends_with("2 passed, 0 failed\n")) << finished.out;
  const std::string xml = checks::read_file(report);
  EXPECT_NE(xml.find(R"(<testsuites tests="2" failures="0")"), std::string::npos) << xml;
  for (const char* expected :
       {R"(<testcase name="rejects_mireth_wrapper_agent_type")",
        R"(<testcase name="rejects_silently_when_handoff_child")", R"(zib_command=")",
        R"(zib_payload="{&quot;source&quot;:&quot;startup&quot;)",
        R"(zib_exit_status="exit status: 0")"}) {
    EXPECT_NE(xml.find(expected), std::string::npos) << expected << "\n" << xml;
  }
}

// The contract checks run after the four, each line named with its program; a fault the host
// refuses fails check-zib even when the four checks pass, and where that fault leaves a check
// nothing to decide, it is skipped with the reason. Both programs go into the one report.
TEST_F(ScriptCheck, CheckZibRunsTheContractChecksAfterTheFour) {
  const fs::path report = scratch_.path() / "report.json";
  const checks::Finished finished = checks::run_program(
      {kCheckZib.string(),
       (checks::fakes_dir() / "contract" / "traces-before-the-answer.sh").string(), "--",
       "--gtest_output=json:" + report.string()});
  EXPECT_EQ(finished.exit_code, 101) << finished.out << finished.err;
  std::vector<std::string> verdicts;
  std::istringstream lines(finished.out);
  for (std::string line; std::getline(lines, line);) {
    // A verdict's line without its time or reason; the summary whole.
    if (line.starts_with("PASSED") || line.starts_with("FAILED") || line.starts_with("SKIPPED")) {
      verdicts.push_back(line.substr(0, line.find_first_of(" (:", 9)));
    } else if (std::isdigit(static_cast<unsigned char>(line.front())) != 0) {
      verdicts.push_back(line);
    }
  }
  const std::string skipped_because =
      ": the host takes no auto-pick context from a clean startup's answer either, which "
      "startup_answer_is_what_the_host_takes reports";
  EXPECT_EQ(verdicts,
            (std::vector<std::string>{
                "PASSED   auto_pick_integration.coexists_with_driftwork_reorientation_on_clear",
                "PASSED   auto_pick_integration.emits_auto_pick_on_clean_startup",
                "PASSED   auto_pick_integration.rejects_mireth_wrapper_agent_type",
                "PASSED   auto_pick_integration.rejects_silently_when_handoff_child",
                "SKIPPED  hook_contract.another_named_agent_gets_the_tag",
                "PASSED   hook_contract.clear_rejection_never_mentions_auto_pick",
                "PASSED   hook_contract.clear_without_a_live_instance_emits_no_tag",
                "PASSED   hook_contract.handoff_rejection_never_mentions_auto_pick",
                "SKIPPED  hook_contract.payload_in_two_pieces_gets_the_tag",
                "SKIPPED  hook_contract.second_startup_in_the_same_home_gets_the_tag",
                "FAILED   hook_contract.startup_answer_is_what_the_host_takes",
                "PASSED   hook_contract.wrapper_rejection_never_mentions_auto_pick",
                "8 passed, 1 failed, 3 skipped",
            }))
      << finished.out;
  EXPECT_NE(finished.out.find("SKIPPED  hook_contract.another_named_agent_gets_the_tag" +
                              skipped_because + "\n"),
            std::string::npos)
      << finished.out;
  const std::string json = checks::read_file(report);
  for (const char* expected : {R"("name": "auto_pick_integration")", R"("name": "hook_contract")",
                               R"("tests": 12)", R"("failures": 1)"}) {
    EXPECT_NE(json.find(expected), std::string::npos) << expected << "\n" << json;
  }
}

// Pasted into a shell, the command under each failed check shows the same fault. The fake fails
// each of the four checks only when run as the check runs it (its home, payload and variables, on
// the clear path the live instance planted and its process alive), and otherwise exits 3.
TEST_F(ScriptCheck, CheckZibPrintsACommandThatRerunsEachFailedCheck) {
  const checks::Finished finished = checks::run_program(
      {kCheckZib.string(), checks::fake("faults-only-as-the-checks-run-it").string(), "--",
       "--gtest_filter=auto_pick_integration.*"});
  EXPECT_EQ(finished.exit_code, 101) << finished.out << finished.err;
  const std::map<std::string, std::string> commands = reproduce_commands(finished.out);
  const std::string tag =
      R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":)"
      R"("<qel-live-auto-pick>picked</qel-live-auto-pick>"}})"
      "\n";
  const struct {
    std::string check;
    std::string out;
    std::string err;
  } cases[] = {
      {"emits_auto_pick_on_clean_startup",
       R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":)"
       R"("nothing to pick"}})"
       "\n",
       ""},
      {"rejects_mireth_wrapper_agent_type", tag, ""},
      {"rejects_silently_when_handoff_child", "", "auto-pick: offered to a handoff child\n"},
      {"coexists_with_driftwork_reorientation_on_clear", tag, ""},
  };
  for (const auto& [check, out, err] : cases) {
    const auto command = commands.find("auto_pick_integration." + check);
    ASSERT_NE(command, commands.end()) << check << "\n" << finished.out;
    for (const char* shell : {"sh", "bash"}) {
      const checks::Finished rerun =
          checks::run_program({"/usr/bin/env", shell, "-c", command->second},
                              {{checks::kTemporaryDirectoryVariable, scratch_.path().string()}});
      EXPECT_EQ(rerun.exit_code, 0) << check << " in " << shell << ": " << rerun.err;
      EXPECT_EQ(rerun.out, out) << check << " in " << shell;
      EXPECT_EQ(rerun.err, err) << check << " in " << shell;
    }
  }
}

// A temporary folder that names auto-pick: both programs note it before any check, and check-zib
// prints that line once, on stderr; the checks still run and pass the reference zib.
TEST_F(ScriptCheck, CheckZibPrintsTheProgramsNoteOnce) {
  const fs::path tmp = scratch_.path() / "Auto-Pick";
  fs::create_directories(tmp);
  const checks::Finished finished = checks::run_program(
      {kCheckZib.string(), "--no-install", "--", "--gtest_filter=*clean_startup"},
      {{checks::kTemporaryDirectoryVariable, tmp.string()}});
  EXPECT_EQ(finished.exit_code, 0) << finished.out << finished.err;
  const std::vector<std::string> lines = lines_of(finished.err);
  ASSERT_EQ(lines.size(), 1U) << finished.err;
  // Listed in a folder made as the checks' working folder is: inside the temporary folder too.
  EXPECT_TRUE(lines[0].starts_with("note: zib is given the temporary folder " + tmp.string() +
                                   ", which holds \"Auto-Pick\", and the working folder " +
                                   (tmp / "check-zib-").string()))
      << lines[0];
  EXPECT_TRUE(lines[0].ends_with("; use ones without it")) << lines[0];
  EXPECT_TRUE(finished.out.starts_with("checking ")) << finished.out;
}

// --keep-home keeps a copy of a failed check's home as zib left it, and names it; a check skipped
// beside it (the named agent's, when a clean startup gets no tag either) keeps nothing, for
// check-zib names no home under a skip.
TEST_F(ScriptCheck, CheckZibKeepsTheHomeOfAFailedCheck) {
  const checks::Finished finished = checks::run_program(
      {kCheckZib.string(), "--keep-home", checks::fake("faults-only-as-the-checks-run-it").string(),
       "--", "--gtest_filter=*clean_startup:hook_contract.another_named_agent_gets_the_tag"},
      {{checks::kTemporaryDirectoryVariable, scratch_.path().string()}});
  EXPECT_EQ(finished.exit_code, 101) << finished.out << finished.err;
  EXPECT_NE(finished.out.find("SKIPPED  hook_contract.another_named_agent_gets_the_tag"),
            std::string::npos)
      << finished.out;
  const std::string prefix = "         home: ";
  std::vector<std::string> kept;
  for (const std::string& line : lines_of(finished.out)) {
    if (line.starts_with(prefix)) kept.push_back(line.substr(prefix.size()));
  }
  ASSERT_EQ(kept.size(), 1U) << finished.out;
  EXPECT_TRUE(kept[0].starts_with((scratch_.path() / "zib-check-kept-").string())) << kept[0];
  EXPECT_TRUE(fs::exists(fs::path(kept[0]) / "zib-was-here")) << kept[0];
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(scratch_.path())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{fs::path(kept[0]).filename().string()});
}

// What goes to the check programs after -- is theirs, but check-zib answers for the whole: a
// filter that selects nothing is a mistake, a listing lists and runs nothing, --help shows the
// programs' options once.
TEST_F(ScriptCheck, CheckZibPassesTheProgramsOptionsOn) {
  const checks::Finished typo =
      checks::run_program({kCheckZib.string(), "--", "--gtest_filter=*handof_child*"});
  EXPECT_EQ(typo.exit_code, 2);
  EXPECT_EQ(typo.err,
            "check-zib: no check matches --gtest_filter=*handof_child*; list them with: "
            "scripts/check-zib -- --gtest_list_tests\n");
  EXPECT_EQ(typo.out, "");

  const checks::Finished listing = checks::run_program(
      {kCheckZib.string(), "--", "--gtest_list_tests", "--gtest_filter=*rejects*:*second*"});
  EXPECT_EQ(listing.exit_code, 0) << listing.err;
  EXPECT_EQ(listing.out,
            "auto_pick_integration.\n"
            "  rejects_mireth_wrapper_agent_type\n"
            "  rejects_silently_when_handoff_child\n"
            "hook_contract.\n"
            "  second_startup_in_the_same_home_gets_the_tag\n");

  const checks::Finished help = checks::run_program({kCheckZib.string(), "--", "--help"});
  EXPECT_EQ(help.exit_code, 0) << help.err;
  EXPECT_EQ(help.err, "");
  const std::size_t first = help.out.find("--gtest_filter=");
  EXPECT_NE(first, std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("--gtest_filter=", first + 1), std::string::npos) << "shown twice";
}

// Where something the build needs is missing and cannot be installed (no apt, or neither root nor
// sudo), one line says what to install; what is there is found where CMake finds it, not by dpkg.
TEST_F(ScriptCheck, CheckZibSaysWhatToInstallWhereItCannot) {
  // A clone with no build yet, and a PATH with python3 alone: no compiler, CMake, Ninja or apt.
  const fs::path clone = scratch_.path() / "clone";
  const fs::path bin = scratch_.path() / "bin";
  fs::create_directories(clone / "scripts");
  fs::create_directories(bin);
  for (const char* script : {"check-zib", "script_support.py", "build_needs.py"}) {
    fs::copy_file(kScripts / script, clone / "scripts" / script);
  }
  fs::create_symlink("/usr/bin/python3", bin / "python3");
  const checks::Finished finished = checks::run_program(
      {(clone / "scripts" / "check-zib").string()},
      {{"PATH", bin.string()}, {"CXX", std::nullopt}, {"CMAKE_PREFIX_PATH", std::nullopt}});
  EXPECT_EQ(finished.exit_code, 3) << finished.out << finished.err;
  EXPECT_EQ(finished.err,
            "check-zib: building the suite (the first build takes about 40 s)\n"
            "check-zib: missing a C++ compiler, CMake 3.25 or later, Ninja; install them (Debian: "
            "apt-get install g++ cmake ninja-build; with Homebrew: brew install cmake ninja; a C++ "
            "compiler from your system's developer tools) and run again\n");
  EXPECT_EQ(finished.out, "");
}

// dpkg-query reports a package installed for two architectures twice; that is still installed.
TEST_F(ScriptCheck, InstallDepsInstallsOnlyWhatIsMissing) {
  const fs::path log = scratch_.path() / "apt.log";
  const std::string path = (checks::fakes_dir() / "bin").string() + ":/usr/bin:/bin";
  const struct {
    std::string missing;
    std::string apt_calls;
  } cases[] = {
      {"", ""},
      {"valgrind", "apt-get update -qq\napt-get install -y -qq --no-install-recommends valgrind\n"},
  };
  for (const auto& [missing, apt_calls] : cases) {
    checks::write_file(log, "");
    const checks::Finished finished = checks::run_program(
        {(kScripts / "install-deps").string()},
        {{"PATH", path}, {"FAKE_DPKG_MISSING", missing}, {"FAKE_APT_LOG", log.string()}});
    EXPECT_EQ(finished.exit_code, 0) << finished.err;
    EXPECT_EQ(checks::read_file(log), apt_calls) << missing;
  }
}

}  // namespace
