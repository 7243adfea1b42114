// Checks of the README's commands as a user meets them: check-zib's command line and its time
// limit, check-host's host versions, its shards and installs, and install-deps on a machine where
// packages are installed for two architectures.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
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
    "usage: scripts/check-zib [--timeout SECONDS] [--keep-home] [--no-install] [-j N] "
    "[--rerun-failed[=FILE]] [--version] [path/to/zib] [-- SUITE OPTIONS...] (see --help)\n";

// The digests of the check programs in `bin`, as the build records them beside the programs.
void record_digests(const fs::path& bin) {
  const checks::Finished recorded =
      checks::run_program({"python3", "-c",
                           "import hashlib, sys, pathlib; bin = pathlib.Path(sys.argv[1]);"
                           " (bin / 'zib-auto-pick.digests').write_text(''.join("
                           "hashlib.sha256((bin / p).read_bytes()).hexdigest() + '  ' + p + '\\n'"
                           " for p in ('auto_pick_integration', 'hook_contract')))",
                           bin.string()});
  ASSERT_EQ(recorded.exit_code, 0) << recorded.err;
}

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

// Whether `command` ends by running `program` with `arguments`, the program's path quoted for the
// shell where it holds a space, a quote or a letter beyond ASCII, wherever the project is cloned.
bool ends_running(const std::string& command, const fs::path& program,
                  const std::string& arguments) {
  return command.ends_with(" " + checks::shell_command({program.string()}) + " " + arguments);
}

// The lines of check-zib's console that say what ran: verdicts (without times or reasons), the
// iteration lines, and the summary whole.
std::vector<std::string> verdict_lines(const std::string& console) {
  std::vector<std::string> verdicts;
  for (const std::string& line : lines_of(console)) {
    if (line.starts_with("PASSED") || line.starts_with("FAILED") || line.starts_with("SKIPPED") ||
        line.starts_with("TIMEOUT")) {
      verdicts.push_back(line.substr(0, line.find_first_of(" (:", 9)));
    } else if (line.starts_with("iteration ") ||
               (!line.empty() && std::isdigit(static_cast<unsigned char>(line.front())) != 0)) {
      verdicts.push_back(line);
    }
  }
  return verdicts;
}

// A command line that `script` refuses: exit status 2, the message and the usage on stderr,
// nothing on stdout.
struct Refusal {
  std::vector<std::string> arguments;
  std::string message;
};

void expect_refusals(const fs::path& script, const std::string& usage,
                     const std::vector<Refusal>& refusals) {
  const std::string prefix = script.filename().string() + ": ";
  for (const auto& [arguments, message] : refusals) {
    std::vector<std::string> argv{script.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const checks::Finished finished = checks::run_program(argv);
    EXPECT_EQ(finished.exit_code, 2) << message;
    EXPECT_EQ(finished.err, std::string(prefix).append(message).append("\n").append(usage));
    EXPECT_EQ(finished.out, "");
  }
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
  expect_refusals(
      kCheckZib, kUsage,
      {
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
      });
}

// A host version that is no exact published version is refused before anything is installed or
// built: a range would install whatever the registry has that day, not a version one can name.
TEST_F(ScriptCheck, CheckHostRefusesWhatIsNoExactVersion) {
  const std::string usage =
      "usage: scripts/check-host [--timeout SECONDS] [--host-version VERSION | --host-versions "
      "A,B,...] [--list] [path/to/zib] (see --help)\n";
  const std::string listed = " (as `npm view @anthropic-ai/claude-code versions` lists them)";
  const std::string one = "--host-version takes an exact published version" + listed;
  const std::string list = "--host-versions takes exact published versions" + listed;
  expect_refusals(kScripts / "check-host", usage,
                  {
                      {{"--host-version", "2.1"}, one + " or latest, not '2.1'"},
                      {{"--host-version=^2.1.0"}, one + " or latest, not '^2.1.0'"},
                      {{"--host-version"}, one + " or latest, not ''"},
                      {{"--host-versions", "2.1.346,,1.0.62"}, list + " or latest, not ''"},
                      {{"--host-versions", "2.1.346,next"}, list + " or latest, not 'next'"},
                      {{"--host-version", "2.1.346", "--host-versions", "1.0.62"},
                       "one --host-version or --host-versions at a time"},
                  });
  const fs::path installs = fs::path(SCRIPTS_DIR).parent_path() / "build" / "hosts";
  for (const char* version : {"2.1", "next", "^2.1.0"}) {
    EXPECT_FALSE(fs::exists(installs / version)) << "an install was begun for " << version;
  }
}

// Shards deal the versions named, as GoogleTest deals tests: version i to shard i % total, a
// version named twice once. Together the shards list every version, none twice; a shard left with
// none, and settings GoogleTest would not take, are refused in one line. Listing installs nothing.
TEST_F(ScriptCheck, CheckHostDealsTheVersionsOverShards) {
  const fs::path check_host = kScripts / "check-host";
  const std::string named = "2.1.346,1.0.62,2.1.40,1.0.62,latest";
  const std::vector<std::string> every{"2.1.346", "1.0.62", "2.1.40", "latest"};
  const checks::Finished whole = checks::run_program(
      {check_host.string(), "--host-versions", named, "--list"},
      {{"GTEST_TOTAL_SHARDS", std::nullopt}, {"GTEST_SHARD_INDEX", std::nullopt}});
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  EXPECT_EQ(lines_of(whole.out), every);
  constexpr std::size_t kShards = 3;
  std::vector<std::string> dealt;
  for (std::size_t index = 0; index < kShards; ++index) {
    const checks::Finished shard =
        checks::run_program({check_host.string(), "--host-versions", named, "--list"},
                            {{"GTEST_TOTAL_SHARDS", std::to_string(kShards)},
                             {"GTEST_SHARD_INDEX", std::to_string(index)}});
    EXPECT_EQ(shard.exit_code, 0) << shard.err;
    std::vector<std::string> expected;
    for (std::size_t at = index; at < every.size(); at += kShards) expected.push_back(every[at]);
    EXPECT_EQ(lines_of(shard.out), expected) << index;
    dealt.insert(dealt.end(), expected.begin(), expected.end());
  }
  std::sort(dealt.begin(), dealt.end());
  std::vector<std::string> sorted = every;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(dealt, sorted);

  const struct {
    checks::EnvEdits variables;
    std::string message;
  } refusals[] = {
      {{{"GTEST_TOTAL_SHARDS", "5"}, {"GTEST_SHARD_INDEX", "4"}},
       "shard 4 of 5 (numbered from 0) holds none of the 4 host versions named; name as many as "
       "there are shards, or more"},
      {{{"GTEST_TOTAL_SHARDS", "3"}, {"GTEST_SHARD_INDEX", "3"}},
       "GTEST_SHARD_INDEX: a shard index counts from 0 to 2, the shards given"},
      {{{"GTEST_TOTAL_SHARDS", "3"}, {"GTEST_SHARD_INDEX", "-1"}},
       "GTEST_SHARD_INDEX: a shard index counts from 0 to 2, the shards given"},
      {{{"GTEST_TOTAL_SHARDS", "0"}, {"GTEST_SHARD_INDEX", "0"}},
       "GTEST_TOTAL_SHARDS: the number of shards is a whole number, 1 or more"},
      {{{"GTEST_TOTAL_SHARDS", "two"}, {"GTEST_SHARD_INDEX", "0"}},
       "GTEST_TOTAL_SHARDS: the number of shards is a whole number, 1 or more"},
      {{{"GTEST_TOTAL_SHARDS", std::nullopt}, {"GTEST_SHARD_INDEX", "1"}},
       "GTEST_SHARD_INDEX and GTEST_TOTAL_SHARDS go together: set both or neither"},
  };
  for (const auto& [variables, message] : refusals) {
    // Without --list too: the refusal comes before anything is installed.
    const checks::Finished finished =
        checks::run_program({check_host.string(), "--host-versions", named}, variables);
    EXPECT_EQ(finished.exit_code, 2) << message;
    EXPECT_EQ(finished.err, "check-host: " + message + "\n");
    EXPECT_EQ(finished.out, "");
  }

  // One version is no list to deal: it runs in every shard that asks for it.
  const checks::Finished one =
      checks::run_program({check_host.string(), "--host-version", "1.0.62", "--list"},
                          {{"GTEST_TOTAL_SHARDS", "3"}, {"GTEST_SHARD_INDEX", "2"}});
  EXPECT_EQ(one.exit_code, 0) << one.err;
  EXPECT_EQ(one.out, "1.0.62\n");
}

// The name of the host's package for this machine, as npm names it.
std::string host_platform_package() {
  utsname machine{};
  EXPECT_EQ(::uname(&machine), 0);
  const std::string name = machine.machine;
  return "@anthropic-ai/claude-code-linux-" + (name == "x86_64"    ? std::string("x64")
                                               : name == "aarch64" ? std::string("arm64")
                                                                   : name);
}

// A copy of check-host and what it reads, so that its installs go into the copy's build/. What the
// host needs of the system is taken as there: the checks that use it are of npm's installs.
fs::path copy_of_check_host(const fs::path& suite) {
  const fs::path source = kScripts.parent_path();
  for (const char* name : {"scripts/check-host", "host/host_versions.py", "host/standin_api.py",
                           "host/package.json", "host/package-lock.json"}) {
    fs::create_directories((suite / name).parent_path());
    fs::copy_file(source / name, suite / name);
  }
  fs::copy(source / "scripts" / "zibtools", suite / "scripts" / "zibtools",
           fs::copy_options::recursive);
  checks::write_file(suite / "scripts" / "install-deps", "#!/bin/sh\nexit 0\n");
  fs::permissions(suite / "scripts" / "install-deps", fs::perms::owner_all);
  return suite;
}

// The environment with the stand-in npm of that folder of fakes first on PATH, logging its calls.
checks::EnvEdits with_npm(const std::string& fake, const fs::path& log) {
  const char* path = std::getenv("PATH");
  return {{"PATH", (checks::fakes_dir() / fake).string() + ":" +
                       (path != nullptr ? path : "/usr/bin:/bin")},
          {"FAKE_NPM_LOG", log.string()},
          {"GTEST_TOTAL_SHARDS", std::nullopt},
          {"GTEST_SHARD_INDEX", std::nullopt}};
}

// A sharded run checks only its own versions, installs only those, and names the shard in its
// summary. The host is a stand-in that runs no hook, so every scenario is skipped, in seconds.
TEST_F(ScriptCheck, CheckHostRunsOnlyItsShardsVersions) {
  const fs::path suite = copy_of_check_host(scratch_.path() / "suite");
  const fs::path log = scratch_.path() / "npm.log";
  checks::EnvEdits variables = with_npm("npm-with-a-hookless-host", log);
  variables["GTEST_TOTAL_SHARDS"] = "2";
  variables["GTEST_SHARD_INDEX"] = "1";
  const checks::Finished finished =
      checks::run_program({(suite / "scripts" / "check-host").string(), "--host-versions",
                           "9.0.0,9.0.1,9.0.2", checks::fake("hangs").string()},
                          variables);
  EXPECT_EQ(finished.exit_code, 0) << finished.out << finished.err;
  const std::vector<std::string> lines = lines_of(finished.out);
  ASSERT_FALSE(lines.empty()) << finished.err;
  EXPECT_EQ(lines.back(),
            "0 passed, 0 failed, 7 skipped; shard 1 of 2 (numbered from 0): 1 host version (from "
            "GTEST_SHARD_INDEX)");
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.starts_with("9.0.1  "); }),
            1)
      << finished.out;
  EXPECT_EQ(finished.out.find("9.0.0"), std::string::npos) << finished.out;
  EXPECT_EQ(finished.out.find("9.0.2"), std::string::npos) << finished.out;
  EXPECT_EQ(checks::read_file(log),
            "npm install --ignore-scripts --save-exact @anthropic-ai/claude-code@9.0.1\n");
}

// npm exits 0 when a connection reset kept it from fetching an optional package, and the native
// host's program comes in one, its package for this platform. check-host installs once more, then
// says in one line what is missing, and runs no session in a host without its program.
TEST_F(ScriptCheck, CheckHostInstallsOnceMoreWhenNpmLeavesOutTheHostsProgram) {
  const fs::path suite = copy_of_check_host(scratch_.path() / "suite");
  const fs::path log = scratch_.path() / "npm.log";
  const checks::Finished finished = checks::run_program(
      {(suite / "scripts" / "check-host").string()}, with_npm("npm-without-platform-package", log));
  const std::string package = host_platform_package();
  const std::string missing = "npm left out the host's package for this platform, " + package +
                              " (no node_modules/" + package + "/claude)";
  EXPECT_EQ(finished.exit_code, 3) << finished.out << finished.err;
  EXPECT_EQ(finished.err, "check-host: " + missing +
                              "; installing once more\ncheck-host: " + missing +
                              ", twice, though it exited 0 (npm skips an optional package it "
                              "could not fetch, as after ECONNRESET): run again when the "
                              "registry answers\n");
  EXPECT_EQ(finished.out, "");
  EXPECT_EQ(checks::read_file(log), "npm ci --ignore-scripts\nnpm ci --ignore-scripts\n");
  EXPECT_FALSE(fs::exists(suite / "build" / "host" / ".installed-from"))
      << "an install without the host's program was taken for one";
}

TEST_F(ScriptCheck, CheckZibHelpGoesToStandardOutput) {
  const checks::Finished finished = checks::run_program({kCheckZib.string(), "--help"});
  EXPECT_EQ(finished.exit_code, 0);
  EXPECT_TRUE(finished.out.starts_with("check-zib: the four auto-pick checks")) << finished.out;
  EXPECT_EQ(finished.err, "");
}

// Whether no process holds a lock on `path` (which the fake that hangs takes as it sleeps).
bool lock_is_free(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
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
  EXPECT_TRUE(ends_running(lines[3], checks::fake("hangs"), "plugin-session-start)")) << lines[3];
  EXPECT_EQ(lines[4], "0 passed, 1 failed");
  EXPECT_TRUE(fs::is_empty(tmp)) << "something was left in the temporary directory";
  EXPECT_EQ(finished.stragglers, 0) << "processes outlived check-zib";
  EXPECT_TRUE(lock_is_free(probe / "alive")) << "zib still runs";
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
  const std::vector<std::string> verdicts = verdict_lines(finished.out);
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
                "SKIPPED  hook_contract.damaged_state_in_the_home_changes_no_answer",
                "SKIPPED  hook_contract.first_run_and_split_file_systems_change_no_answer",
                "PASSED   hook_contract.handoff_rejection_never_mentions_auto_pick",
                "SKIPPED  hook_contract.locales_change_no_answer",
                "SKIPPED  hook_contract.paths_of_every_form_change_no_answer",
                "SKIPPED  hook_contract.payload_in_two_pieces_gets_the_tag",
                "PASSED   hook_contract.plain_clear_emits_no_tag_and_never_crashes",
                "SKIPPED  hook_contract.second_startup_in_the_same_home_gets_the_tag",
                "SKIPPED  hook_contract.sessions_named_near_the_wrapper_get_the_tag",
                "FAILED   hook_contract.startup_answer_is_what_the_host_takes",
                "SKIPPED  hook_contract.startup_as_the_host_connects_gets_the_tag",
                "SKIPPED  hook_contract.working_folder_is_left_alone_even_read_only",
                "PASSED   hook_contract.wrapper_rejection_never_mentions_auto_pick",
                "9 passed, 1 failed, 10 skipped",
            }))
      << finished.out;
  EXPECT_NE(finished.out.find("SKIPPED  hook_contract.another_named_agent_gets_the_tag" +
                              skipped_because + "\n"),
            std::string::npos)
      << finished.out;
  const std::string json = checks::read_file(report);
  // A skip carries its reason, as GoogleTest's own JSON writes it.
  for (const char* expected :
       {R"("name": "auto_pick_integration")", R"("name": "hook_contract")", R"("tests": 20)",
        R"("failures": 1)", R"("result": "SKIPPED")", R"("skipped": [)",
        "hook_contract.cpp:", "\\nthe host takes no auto-pick context from a clean startup"}) {
    EXPECT_NE(json.find(expected), std::string::npos) << expected << "\n" << json;
  }
}

// Pasted into a shell, the command under each failed check shows the same fault. The fake fails
// each of the four checks only when run as the check runs it (its home, payload and variables, on
// the clear path the live instance planted and its process alive), and otherwise exits 3.
// The fake lies in a folder whose name holds a space, a quote and a letter beyond ASCII, which
// the command must carry through as the bytes they are.
TEST_F(ScriptCheck, CheckZibPrintsACommandThatRerunsEachFailedCheck) {
  const fs::path folder = scratch_.path() / (std::string("z\xC3\xAF") + "b's fakes");
  fs::create_directory(folder);
  const fs::path zib = folder / "zib";
  fs::copy_file(checks::fake("faults-only-as-the-checks-run-it"), zib);
  const checks::Finished finished = checks::run_program(
      {kCheckZib.string(), zib.string(), "--", "--gtest_filter=auto_pick_integration.*"});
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
  // Listed in the checks' own working folder, inside the temporary folder too.
  EXPECT_TRUE(lines[0].starts_with(
      "note: zib is given the temporary folder, where its homes lie, " + tmp.string() +
      ", which holds \"Auto-Pick\", and the working folder " + (tmp / "check-zib-").string()))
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

// A setting that changes what runs is applied by check-zib to the whole run, or refused in one
// line before anything is built: never handed to a program that runs one check at a time, where
// sharding would select nothing and a flag file would choose for itself.
TEST_F(ScriptCheck, CheckZibRefusesSettingsItCannotApply) {
  const struct {
    std::vector<std::string> options;
    checks::EnvEdits variables;
    std::string message;
  } cases[] = {
      {{"--gtest_flagfile=flags"},
       {},
       "--gtest_flagfile=flags: check-zib reads no flag file; "
       "give its options after -- instead"},
      {{},
       {{"GTEST_FLAGFILE", "flags"}},
       "GTEST_FLAGFILE: check-zib reads no flag file; give "
       "its options after -- instead"},
      {{"--gtest_break_on_failure"},
       {},
       "--gtest_break_on_failure: it stops a failed check in "
       "a debugger, and check-zib runs each check without one"},
      {{},
       {{"GTEST_THROW_ON_FAILURE", "1"}},
       "GTEST_THROW_ON_FAILURE: it ends a failed check's "
       "program before its report is written"},
      {{"--gtest_repeat=-1"},
       {},
       "--gtest_repeat=-1: check-zib repeats the checks a set number "
       "of times, 1 or more"},
      {{},
       {{"GTEST_REPEAT", "twice"}},
       "GTEST_REPEAT: check-zib repeats the checks a set "
       "number of times, 1 or more"},
      {{},
       {{"GTEST_SHARD_INDEX", "1"}},
       "GTEST_SHARD_INDEX and GTEST_TOTAL_SHARDS go together: "
       "set both or neither"},
      {{},
       {{"GTEST_SHARD_INDEX", "3"}, {"GTEST_TOTAL_SHARDS", "3"}},
       "GTEST_SHARD_INDEX: a shard index counts from 0 to 2, the shards given"},
      {{"--gtest_total_shards=2"},
       {},
       "--gtest_total_shards=2: no GoogleTest option check-zib "
       "knows; see scripts/check-zib -- --help"},
      {{},
       {{"GTEST_OUTPUT", "xml"}},
       "GTEST_OUTPUT: check-zib writes one report, xml:FILE or "
       "json:FILE"},
  };
  for (const auto& [options, variables, message] : cases) {
    std::vector<std::string> argv{kCheckZib.string(), "--"};
    argv.insert(argv.end(), options.begin(), options.end());
    const checks::Finished finished = checks::run_program(argv, variables);
    EXPECT_EQ(finished.exit_code, 2) << message << "\n" << finished.out;
    EXPECT_EQ(finished.err, "check-zib: " + message + "\n");
    EXPECT_EQ(finished.out, "");
  }
}

// Every iteration counts: a zib that fails only its first run fails a repeated run, whether the
// repeat comes as an option or from the caller's environment; fail-fast stops at that first
// failure and says how many runs it left out. The report holds every run.
TEST_F(ScriptCheck, CheckZibCountsEveryIteration) {
  const fs::path reference = kScripts.parent_path() / "build" / "check-zib" / "bin" / "zib";
  const std::string check = "auto_pick_integration.emits_auto_pick_on_clean_startup";
  const struct {
    std::vector<std::string> options;
    checks::EnvEdits variables;
    std::vector<std::string> verdicts;
    std::string tests_in_report;
  } cases[] = {
      {{"--gtest_repeat=2"},
       {},
       {"iteration 1 of 2", "FAILED   " + check, "iteration 2 of 2", "PASSED   " + check,
        "1 passed, 1 failed; repeat 2"},
       R"("tests": 2)"},
      {{},
       {{"GTEST_REPEAT", "2"}},
       {"iteration 1 of 2", "FAILED   " + check, "iteration 2 of 2", "PASSED   " + check,
        "1 passed, 1 failed; repeat 2 (from GTEST_REPEAT)"},
       R"("tests": 2)"},
      // The run left out is in the report, skipped, as GoogleTest reports it.
      {{"--gtest_repeat=2", "--gtest_fail_fast"},
       {},
       {"iteration 1 of 2", "FAILED   " + check,
        "0 passed, 1 failed; repeat 2; fail-fast: 1 not run"},
       R"("message": "not run: --gtest_fail_fast stopped the run at the first failure")"},
      {{"--gtest_repeat=2"},
       {{"GTEST_FAIL_FAST", "1"}},
       {"iteration 1 of 2", "FAILED   " + check,
        "0 passed, 1 failed; repeat 2; fail-fast (from GTEST_FAIL_FAST): 1 not run"},
       R"("tests": 2)"},
  };
  for (const auto& [options, variables, verdicts, tests_in_report] : cases) {
    const checks::ScratchDir probe;
    const fs::path report = probe.path() / "report.json";
    std::vector<std::string> argv{
        kCheckZib.string(), checks::fake("fails-its-first-run-only").string(), "--",
        "--gtest_filter=*clean_startup", "--gtest_output=json:" + report.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    const checks::Finished finished = checks::run_program(
        argv, checks::with(variables, {{"ZIB_PROBE_DIR", probe.path().string()},
                                       {"ZIB_PROBE_REAL", reference.string()}}));
    EXPECT_EQ(finished.exit_code, 101) << finished.out << finished.err;
    EXPECT_EQ(verdict_lines(finished.out), verdicts) << finished.out;
    EXPECT_NE(checks::read_file(report).find(tests_in_report), std::string::npos)
        << tests_in_report;
  }
}

// A setting applied to the whole run is named in the summary, with the variable it came from
// when it came from the caller's environment; an option that only changes how output looks
// passes on unnamed.
TEST_F(ScriptCheck, CheckZibNamesTheSettingsItApplied) {
  const std::vector<std::string> rejections{
      "PASSED   auto_pick_integration.rejects_mireth_wrapper_agent_type",
      "PASSED   auto_pick_integration.rejects_silently_when_handoff_child"};
  const struct {
    std::vector<std::string> options;
    checks::EnvEdits variables;
    std::string summary;
  } cases[] = {
      {{},
       {{"GTEST_FILTER", "*rejects*"}},
       "2 passed, 0 failed; filter *rejects* (from "
       "GTEST_FILTER)"},
      {{"--gtest_filter=*rejects*", "--gtest_color=no"},
       {{"GTEST_FILTER", "*clean*"}},
       "2 passed, 0 failed"},
      {{"--gtest_filter=*rejects*"},
       {{"GTEST_ALSO_RUN_DISABLED_TESTS", "1"}},
       "2 passed, 0 failed; disabled checks run (from GTEST_ALSO_RUN_DISABLED_TESTS)"},
      {{"--gtest_filter=*rejects*", "--gtest_shuffle", "--gtest_random_seed=7"},
       {},
       "2 passed, 0 failed; shuffled from seed 7"},
      // GoogleTest takes listing from its command line alone: the variable lists nothing, and
      // the checks run.
      {{"--gtest_filter=*rejects*"}, {{"GTEST_LIST_TESTS", "1"}}, "2 passed, 0 failed"},
  };
  for (const auto& [options, variables, summary] : cases) {
    std::vector<std::string> argv{kCheckZib.string(), "--"};
    argv.insert(argv.end(), options.begin(), options.end());
    const checks::Finished finished = checks::run_program(argv, variables);
    EXPECT_EQ(finished.exit_code, 0) << finished.out << finished.err;
    std::vector<std::string> verdicts = verdict_lines(finished.out);
    ASSERT_FALSE(verdicts.empty()) << finished.out;
    EXPECT_EQ(verdicts.back(), summary);
    verdicts.pop_back();
    std::sort(verdicts.begin(), verdicts.end());
    EXPECT_EQ(verdicts, rejections) << summary;
  }
}

// Shards deal the checks of both programs, in run order, as GoogleTest deals tests: check i to
// shard i % total. Together the shards run what one whole run does, none of it twice, and each
// touches the status file a runner that shards asks for.
TEST_F(ScriptCheck, CheckZibDealsTheChecksOverShards) {
  const std::string filter = "--gtest_filter=*rejects*:*rejection*:*clean_startup";
  const checks::Finished whole =
      checks::run_program({kCheckZib.string(), "--", "--gtest_list_tests", filter});
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  std::vector<std::string> every;
  std::string program;
  for (const std::string& line : lines_of(whole.out)) {
    if (line.starts_with("  ")) {
      every.push_back("PASSED   " + program + line.substr(2));
    } else {
      program = line;
    }
  }
  ASSERT_EQ(every.size(), 6U) << whole.out;
  constexpr int kShards = 4;
  std::vector<std::string> dealt;
  for (int index = 0; index < kShards; ++index) {
    const fs::path status = scratch_.path() / ("status-" + std::to_string(index));
    const checks::Finished shard = checks::run_program(
        {kCheckZib.string(), "--", filter}, {{"GTEST_TOTAL_SHARDS", std::to_string(kShards)},
                                             {"GTEST_SHARD_INDEX", std::to_string(index)},
                                             {"GTEST_SHARD_STATUS_FILE", status.string()}});
    EXPECT_EQ(shard.exit_code, 0) << shard.out << shard.err;
    EXPECT_TRUE(fs::exists(status)) << index;
    std::vector<std::string> expected;
    for (std::size_t at = index; at < every.size(); at += kShards) expected.push_back(every[at]);
    const std::string count = std::to_string(expected.size());
    std::string summary = count + " passed, 0 failed; shard " + std::to_string(index);
    summary += " of 4 (numbered from 0): " + count;
    summary += count == "1" ? " check" : " checks";
    summary += " (from GTEST_SHARD_INDEX)";
    expected.push_back(summary);
    const std::vector<std::string> verdicts = verdict_lines(shard.out);
    EXPECT_EQ(verdicts, expected) << shard.out;
    dealt.insert(dealt.end(), verdicts.begin(), verdicts.end() - 1);
  }
  std::sort(dealt.begin(), dealt.end());
  std::sort(every.begin(), every.end());
  EXPECT_EQ(dealt, every);
}

// A skipped check is written in the JUnit report as GoogleTest writes it, so that dashboards
// count it as skipped rather than passed: a <skipped> element with the reason, and the counts.
TEST_F(ScriptCheck, CheckZibWritesSkipsAsGoogleTestDoes) {
  const fs::path report = scratch_.path() / "report.xml";
  const checks::Finished finished = checks::run_program(
      {kCheckZib.string(),
       (checks::fakes_dir() / "contract" / "traces-before-the-answer.sh").string(), "--",
       "--gtest_filter=hook_contract.another_named_agent_gets_the_tag:*two_pieces*",
       "--gtest_output=xml:" + report.string()});
  EXPECT_EQ(finished.exit_code, 0) << finished.out << finished.err;
  const std::string xml = checks::read_file(report);
  for (const char* expected :
       {R"(<testsuites tests="2" failures="0" disabled="0" skipped="2" errors="0")",
        R"(<testsuite name="hook_contract" tests="2" failures="0" disabled="0" skipped="2")",
        R"(<testcase name="another_named_agent_gets_the_tag" file=")",
        R"(status="run" result="skipped")", R"(<skipped message=")",
        "the host takes no auto-pick context from a clean startup"}) {
    EXPECT_NE(xml.find(expected), std::string::npos) << expected << "\n" << xml;
  }
}

// A clone of check-zib alone whose build (`build`) is up to date as check-zib judges it, with a
// stand-in for each check program that writes the report its test asks for.
testing::AssertionResult lay_out_a_built_clone(const fs::path& clone, const fs::path& build) {
  fs::create_directories(clone / "scripts");
  fs::create_directories(build / "bin");
  fs::create_directories(build / "check-zib-built-from");
  fs::copy_file(kScripts / "check-zib", clone / "scripts" / "check-zib");
  fs::copy(kScripts / "zibtools", clone / "scripts" / "zibtools", fs::copy_options::recursive);
  const checks::Finished digest = checks::run_program(
      {"python3", "-c",
       // Its folder first on the path, as when Python runs it.
       "import os, runpy, sys; sys.path.insert(0, os.path.dirname(sys.argv[1]));"
       " print(runpy.run_path(sys.argv[1])['build_inputs_digest'](), end='')",
       (clone / "scripts" / "check-zib").string()});
  if (digest.exit_code != 0) return testing::AssertionFailure() << digest.err;
  for (const char* program : {"auto_pick_integration", "hook_contract"}) {
    fs::copy_file(checks::fake("check-program-that-explains"), build / "bin" / program);
    checks::write_file(build / "check-zib-built-from" / program, digest.out);
  }
  record_digests(build / "bin");
  return testing::AssertionSuccess();
}

// What a check explains of its failure shows under the failure, each line indented as the
// message's are, before the command that reruns zib. A stand-in for the check programs writes
// the report, in a clone whose build is up to date.
TEST_F(ScriptCheck, CheckZibShowsWhatACheckExplains) {
  const fs::path clone = scratch_.path() / "clone";
  const fs::path build = clone / "build" / "check-zib";
  ASSERT_TRUE(lay_out_a_built_clone(clone, build));
  checks::write_file(scratch_.path() / "explanation",
                     "the answer holds the same JSON in another spelling:\n"
                     "  \"additionalContext\" written \\u0061dditionalContext\n"
                     "\n"
                     "which the host reads alike\n");
  const checks::Finished finished = checks::run_program(
      {(clone / "scripts" / "check-zib").string(), checks::fake("hangs").string()},
      {{"ZIB_PROBE_DIR", scratch_.path().string()}});
  EXPECT_EQ(finished.exit_code, 101) << finished.out << finished.err;
  std::vector<std::string> expected;
  for (const char* program : {"auto_pick_integration", "hook_contract"}) {
    expected.insert(
        expected.end(),
        {std::string("FAILED   ") + program + ".explained (0s)", "         explained.cpp:1",
         "         the answer is wrong",
         "         the answer holds the same JSON in another spelling:",
         R"(           "additionalContext" written \u0061dditionalContext)", "         ",
         "         which the host reads alike", "         reproduce: zib plugin-session-start"});
  }
  expected.emplace_back("0 passed, 2 failed");
  const std::vector<std::string> lines = lines_of(finished.out);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), expected) << finished.out;
}

// A check program that changed since it was built (one that prints nothing and passes, as a zib
// that overwrote it leaves it) would be refused by the runner: check-zib builds it again first,
// then hands over. A stand-in for CMake puts the built program back, as the build would.
TEST_F(ScriptCheck, CheckZibBuildsAgainACheckProgramThatChanged) {
  if (checks::kWindows) GTEST_SKIP() << "the stand-ins are shell scripts";
  const fs::path clone = scratch_.path() / "clone";
  const fs::path build = clone / "build" / "check-zib";
  const fs::path tools = scratch_.path() / "tools";
  fs::create_directories(tools);
  ASSERT_TRUE(lay_out_a_built_clone(clone, build));
  checks::write_file(scratch_.path() / "explanation", "explained\n");
  const fs::path built = scratch_.path() / "built-hook_contract";
  fs::copy_file(build / "bin" / "hook_contract", built);
  fs::remove(build / "bin" / "hook_contract");
  checks::write_file(build / "bin" / "hook_contract", "#!/bin/sh\nexit 0\n");
  fs::permissions(build / "bin" / "hook_contract", fs::perms::owner_all);
  checks::write_file(tools / "cmake",
                     "#!/bin/sh\necho \"$*\" >>\"$ZIB_PROBE_DIR/cmake-calls\"\n"
                     "cp \"$ZIB_PROBE_DIR/built-hook_contract\" \"" +
                         (build / "bin" / "hook_contract").string() + "\"\n");
  fs::permissions(tools / "cmake", fs::perms::owner_all);
  const checks::Finished finished = checks::run_program(
      {(clone / "scripts" / "check-zib").string(), checks::fake("hangs").string()},
      {{"ZIB_PROBE_DIR", scratch_.path().string()},
       {"PATH",
        tools.string() + ":" +
            std::string(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin")}});
  EXPECT_EQ(finished.exit_code, 101) << finished.out << finished.err;
  EXPECT_TRUE(
      finished.err.starts_with("check-zib: hook_contract changed since built; building again\n"))
      << finished.err;
  EXPECT_NE(finished.out.find("0 passed, 2 failed"), std::string::npos) << finished.out;
  EXPECT_TRUE(fs::exists(build / "bin" / "hook_contract"));
}

// Where something the build needs is missing and cannot be installed (no apt, or neither root nor
// sudo), one line says what to install; what is there is found where CMake finds it, not by dpkg.
TEST_F(ScriptCheck, CheckZibSaysWhatToInstallWhereItCannot) {
  // A clone with no build yet, and a PATH with python3 alone: no compiler, CMake, Ninja or apt.
  const fs::path clone = scratch_.path() / "clone";
  const fs::path bin = scratch_.path() / "bin";
  fs::create_directories(clone / "scripts");
  fs::create_directories(bin);
  fs::copy_file(kScripts / "check-zib", clone / "scripts" / "check-zib");
  fs::copy(kScripts / "zibtools", clone / "scripts" / "zibtools", fs::copy_options::recursive);
  fs::create_symlink("/usr/bin/python3", bin / "python3");
  const checks::Finished finished = checks::run_program(
      {(clone / "scripts" / "check-zib").string()},
      {{"PATH", bin.string()}, {"CXX", std::nullopt}, {"CMAKE_PREFIX_PATH", std::nullopt}});
  EXPECT_EQ(finished.exit_code, 3) << finished.out << finished.err;
  EXPECT_EQ(finished.err,
            "check-zib: building the suite (a first build takes 10 to 40 s, with the cores this "
            "machine has)\n"
            "check-zib: missing a C++ compiler, CMake 3.25 or later, Ninja; install them (Debian: "
            "apt-get install g++ cmake ninja-build; with Homebrew: brew install cmake ninja; a C++ "
            "compiler from your system's developer tools) and run again\n");
  EXPECT_EQ(finished.out, "");
}

// dpkg-query reports a package installed for two architectures twice; that is still installed.
TEST_F(ScriptCheck, InstallDepsInstallsOnlyWhatIsMissing) {
  // A clone of its own, so that ruff's install goes into the copy, from the clone's lockfile.
  const fs::path clone = scratch_.path() / "clone";
  fs::create_directories(clone / "scripts");
  fs::create_directories(clone / "tools" / "ruff");
  fs::copy_file(kScripts / "install-deps", clone / "scripts" / "install-deps");
  for (const char* name : {"package.json", "package-lock.json"}) {
    fs::copy_file(kScripts.parent_path() / "tools" / "ruff" / name,
                  clone / "tools" / "ruff" / name);
  }
  const fs::path log = scratch_.path() / "apt.log";
  const std::string path = (checks::fakes_dir() / "bin").string() + ":/usr/bin:/bin";
  const struct {
    std::string missing;
    std::string calls;
  } cases[] = {
      // The first run installs ruff; the later ones find it installed from that lockfile.
      {"", "npm ci --no-audit --no-fund --silent\n"},
      {"", ""},
      {"valgrind", "apt-get update -qq\napt-get install -y -qq --no-install-recommends valgrind\n"},
  };
  for (const auto& [missing, calls] : cases) {
    checks::write_file(log, "");
    const checks::Finished finished = checks::run_program(
        {(clone / "scripts" / "install-deps").string()},
        {{"PATH", path}, {"FAKE_DPKG_MISSING", missing}, {"FAKE_APT_LOG", log.string()}});
    EXPECT_EQ(finished.exit_code, 0) << finished.err;
    EXPECT_EQ(checks::read_file(log), calls) << missing;
  }
}

}  // namespace
