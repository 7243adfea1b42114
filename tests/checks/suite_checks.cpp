// Checks of the suite itself: the built suite is run against small fake zibs, one per fault or per
// harmless variation, and each check asserts the suite's exit status and the exact failure messages
// it reports. Every run also asserts that the suite left nothing behind in its temporary directory.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/temp_home.h"

namespace {

namespace fs = std::filesystem;
using checks::EnvEdits;
using checks::with;

const fs::path kSuite = SUITE_EXECUTABLE;
const fs::path kReferenceZib = REFERENCE_ZIB_EXECUTABLE;
const fs::path kFakes = FAKES_DIR;

constexpr std::string_view kSessionId = "00000000-0000-4000-8000-000000000000";
constexpr std::string_view kStartupPayload =
    R"({"source":"startup","session_id":"00000000-0000-4000-8000-000000000000"})";
constexpr std::string_view kWrapperPayload =
    R"({"source":"startup","agent_type":"mireth","session_id":"00000000-0000-4000-8000-000000000000"})";
constexpr std::string_view kClearPayload =
    R"({"source":"clear","session_id":"00000000-0000-4000-8000-000000000000"})";

constexpr const char* kClearTest = "coexists_with_driftwork_reorientation_on_clear";
constexpr const char* kStartupTest = "emits_auto_pick_on_clean_startup";
constexpr const char* kWrapperTest = "rejects_mireth_wrapper_agent_type";
constexpr const char* kHandoffTest = "rejects_silently_when_handoff_child";

struct SuiteRun {
  int exit_code;
  int signal;                         // the signal that ended the suite, or 0
  std::vector<std::string> failures;  // every failure message reported, in order
  std::string console;
};

const fs::path kRunsAs = kFakes / "runs-as.sh";
const std::string kSetTheVariable =
    "help: set TEST_BIN_EXE_zib to the path of the zib to check (scripts/check-zib and CTest set "
    "it for you)";

#ifdef PLATFORM_PORTABLE_POSIX
constexpr bool kPortableBuild = true;
#else
constexpr bool kPortableBuild = false;
#endif

#ifdef __SANITIZE_ADDRESS__
constexpr bool kBuiltWithAddressSanitizer = true;
#else
constexpr bool kBuiltWithAddressSanitizer = false;
#endif

// Runs the suite in a scratch folder whose tmp/ is the suite's TMPDIR, so that any temporary home
// it leaves behind shows, and asserts after every run that it left no process behind either.
class SuiteCheck : public testing::Test {
 protected:
  SuiteCheck() {
    for (const fs::path& folder : {tmp_, probe_, reports_}) fs::create_directory(folder);
  }

  // Later runs of the suite go through `wrapper` as well, a command line that ends by running the
  // rest; wrappers given earlier run first.
  void run_through(const std::vector<std::string>& wrapper) {
    wrapper_.insert(wrapper_.end(), wrapper.begin(), wrapper.end());
  }

  // Later runs of the suite are made by an unprivileged user: as root, `nobody`, who gets the
  // folders the suite writes to.
  void run_unprivileged() {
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

  SuiteRun run_suite(std::vector<std::string> arguments, EnvEdits edits,
                     const fs::path& suite = kSuite) {
    const fs::path report = reports_ / "report.json";
    arguments.insert(arguments.begin(), "--gtest_output=json:" + report.string());
    const std::vector<std::string> suite_command = checks::target_command(suite);
    arguments.insert(arguments.begin(), suite_command.begin(), suite_command.end());
    arguments.insert(arguments.begin(), wrapper_.begin(), wrapper_.end());
    if (!edits.contains("TMPDIR")) edits["TMPDIR"] = tmp_.string();
    const checks::Finished finished = checks::run_program(arguments, edits);
    SuiteRun run{finished.exit_code, finished.signal, {}, finished.out + finished.err};
    suite_pid_ = finished.pid;
    if (fs::exists(report)) {
      // Whatever the umask the suite ran with, its owner may read it.
      fs::permissions(report, fs::perms::owner_read, fs::perm_options::add);
      run.failures = failure_messages(checks::read_file(report));
      fs::remove(report);
    }
    EXPECT_TRUE(fs::is_empty(tmp_)) << "the suite left something in its temporary directory";
    EXPECT_EQ(finished.stragglers, 0) << "processes outlived the suite";
    return run;
  }

  // `edits` with the reference zib as the one to check; a cross build runs it through its emulator.
  static EnvEdits with_reference_zib(EnvEdits edits = {}) {
    edits["TEST_BIN_EXE_zib"] = kReferenceZib.string();
    if (!checks::emulator().empty()) edits[RUNNER_VARIABLE] = checks::emulator_runner();
    return edits;
  }

  // Runs one test of the suite against `zib`.
  SuiteRun run_test(std::string_view test, const fs::path& zib, EnvEdits edits = {}) {
    edits["TEST_BIN_EXE_zib"] = zib.string();
    return run_suite({"--gtest_filter=auto_pick_integration." + std::string(test)},
                     std::move(edits));
  }

  // GoogleTest's JSON report writes every byte of a message above 0x7F as its own \u00XX escape;
  // turning those code points back into single bytes gives the message as the suite reported it.
  static std::string reported_bytes(const std::string& decoded) {
    std::string bytes;
    for (std::size_t at = 0; at < decoded.size(); ++at) {
      const auto lead = static_cast<unsigned char>(decoded[at]);
      if ((lead == 0xC2 || lead == 0xC3) && at + 1 < decoded.size()) {
        bytes += static_cast<char>(((lead & 0x03U) << 6U) |
                                   (static_cast<unsigned char>(decoded[++at]) & 0x3FU));
      } else {
        bytes += decoded[at];
      }
    }
    return bytes;
  }

  static std::vector<std::string> failure_messages(const std::string& report) {
    std::vector<std::string> messages;
    const nlohmann::json parsed = nlohmann::json::parse(report);
    for (const auto& suite : parsed.at("testsuites")) {
      for (const auto& test : suite.at("testsuite")) {
        for (const auto& failure : test.value("failures", nlohmann::json::array())) {
          const std::string text = reported_bytes(failure.at("failure").get<std::string>());
          const std::size_t newline = text.find('\n');
          EXPECT_NE(text.find("auto_pick_integration.cpp:"), std::string::npos)
              << "reported away from the failed check: " << text.substr(0, newline);
          messages.push_back(text.substr(newline + 1));
        }
      }
    }
    return messages;
  }

  static constexpr uid_t kNobody = 65534;
  static constexpr gid_t kNoGroup = 65534;

  checks::ScratchDir scratch_;
  fs::path tmp_ = scratch_.path() / "tmp";
  fs::path probe_ = scratch_.path() / "probe";  // where fakes note what they saw
  fs::path reports_ = scratch_.path() / "reports";
  std::vector<std::string> wrapper_;
  long suite_pid_ = 0;
};

// --- One fake per fault or harmless variation --------------------------------------------------

struct FakeCase {
  std::string name;
  std::string fake;
  std::string test;
  std::string failure;  // the one message expected, or empty when the test must pass
  EnvEdits edits = {};  // for the fake
  bool needs_subreaper = false;
};

void PrintTo(const FakeCase& fake_case, std::ostream* out) { *out << fake_case.name; }

const std::string kEnvelope =
    R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"<qel-live-auto-pick>pick</qel-live-auto-pick>"}})";
const std::string kBareTagEnvelope =
    R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"qel-live-auto-pick"}})";
const std::string kStderrMention = "zib: auto-pick skipped for this session\n";
const std::string kCrash =
    " must not crash zib plugin-session-start: status=signal: 11 (SIGSEGV) "
    "stderr=zib: about to fall over\n";
const std::string kHeldOpen = "failed to run zib plugin-session-start: ";
const std::string kHeldBy = " still open 3 s after zib exited, held by processes it started";
const std::string kReplacement = "\xEF\xBF\xBD";

std::vector<FakeCase> fake_cases() {
  return {
      // The clean startup.
      {"good_envelope_passes", "emits-auto-pick-always.sh", kStartupTest, ""},
      {"crlf_envelope_passes", "crlf-envelope.sh", kStartupTest, ""},
      {"flood_on_stderr_before_reading_input_passes", "floods-stderr-before-reading.sh",
       kStartupTest, ""},
      {"tool_that_never_reads_its_input_passes", "never-reads-input.sh", kStartupTest, ""},
      {"non_zero_exit_shows_status_and_stderr", "declines-with-exit-status.sh", kStartupTest,
       "zib plugin-session-start exited non-zero: status=exit status: 3 stderr=zib: declined: "
       "nothing to do for this session\n"},
      {"death_by_signal_shows_the_signal", "killed-by-signal.sh", kStartupTest,
       "zib plugin-session-start exited non-zero: status=signal: 9 (SIGKILL) stderr="},
      {"ill_formed_utf8_shows_as_replacement_characters", "ill-formed-utf8-on-stderr.sh",
       kStartupTest,
       "zib plugin-session-start exited non-zero: status=exit status: 1 stderr=" + kReplacement +
           kReplacement + kReplacement + "|" + kReplacement + kReplacement + kReplacement + "|" +
           kReplacement},
      {"character_split_across_reads_stays_whole", "splits-a-character-across-writes.sh",
       kStartupTest,
       "zib plugin-session-start exited non-zero: status=exit status: 1 stderr=price: "
       "\xE2\x82\xAC\n"},
      // GoogleTest shows a NUL byte as \0; what matters is that nothing after it is lost.
      {"nul_byte_does_not_cut_the_message_short", "nul-byte-on-stderr.sh", kStartupTest,
       "zib plugin-session-start exited non-zero: status=exit status: 1 stderr=before\\0after"},
      {"tag_apart_from_envelope_shows_both_streams", "tag-apart-from-envelope.sh", kStartupTest,
       "expected stdout to contain a hookSpecificOutput line with <qel-live-auto-pick>; got "
       "stdout:\n"
       "<qel-live-auto-pick>pick</qel-live-auto-pick>\n"
       R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"welcome"}})"
       "\n\nstderr:\nzib: answered\n"},
      {"pretty_printed_envelope_has_no_qualifying_line", "pretty-printed-envelope.sh", kStartupTest,
       "expected stdout to contain a hookSpecificOutput line with <qel-live-auto-pick>; got "
       "stdout:\n"
       "{\n  \"hookSpecificOutput\": {\n    \"hookEventName\": \"SessionStart\",\n"
       "    \"additionalContext\": \"<qel-live-auto-pick>pick</qel-live-auto-pick>\"\n  }\n}\n"
       "\nstderr:\n"},
      {"only_the_first_qualifying_line_counts", "first-qualifying-line-wrong.sh", kStartupTest,
       "envelope must carry SessionStart hookEventName; got: "
       R"({"hookSpecificOutput":{"hookEventName":"Setup","additionalContext":"<qel-live-auto-pick>first</qel-live-auto-pick>"}})"},
      {"bare_tag_name_is_not_the_tag", "envelope-with-bare-tag-name.sh", kStartupTest,
       "envelope must contain <qel-live-auto-pick> tag; got: " + kBareTagEnvelope},

      // The silent rejections and the clear path: the tag on stdout, checked before stderr.
      {"tag_fails_the_wrapper_session", "emits-auto-pick-always.sh", kWrapperTest,
       "mireth-wrapper session must NOT emit <qel-live-auto-pick>; got stdout:\n" + kEnvelope +
           "\n"},
      {"tag_fails_the_handoff_child", "emits-auto-pick-always.sh", kHandoffTest,
       "ZIB_HANDOFF_CHILD=1 must reject <qel-live-auto-pick> emission; got stdout:\n" + kEnvelope +
           "\n"},
      {"tag_fails_the_clear_path", "emits-auto-pick-always.sh", kClearTest,
       "source=clear must NOT emit <qel-live-auto-pick> (disjointness with reorientation path); "
       "got "
       "stdout:\n" +
           kEnvelope + "\n"},
      // Any word of auto-pick on stderr.
      {"stderr_mention_fails_the_wrapper_session", "mentions-auto-pick-on-stderr.sh", kWrapperTest,
       "mireth-wrapper rejection must be SILENT on stderr; got stderr:\n" + kStderrMention},
      {"stderr_mention_fails_the_handoff_child", "mentions-auto-pick-on-stderr.sh", kHandoffTest,
       "ZIB_HANDOFF_CHILD=1 rejection must be SILENT on stderr; got stderr:\n" + kStderrMention},
      {"stderr_mention_fails_the_clear_path", "mentions-auto-pick-on-stderr.sh", kClearTest,
       "source=clear path must be SILENT on auto-pick stderr; got stderr:\n" + kStderrMention},
      // Harmless: declining by a non-zero exit, and the tag's bare name.
      {"declining_by_exit_status_passes_the_wrapper_session", "declines-with-exit-status.sh",
       kWrapperTest, ""},
      {"declining_by_exit_status_passes_the_handoff_child", "declines-with-exit-status.sh",
       kHandoffTest, ""},
      {"declining_by_exit_status_passes_the_clear_path", "declines-with-exit-status.sh", kClearTest,
       ""},
      {"bare_tag_name_passes_the_wrapper_session", "envelope-with-bare-tag-name.sh", kWrapperTest,
       ""},
      {"bare_tag_name_passes_the_handoff_child", "envelope-with-bare-tag-name.sh", kHandoffTest,
       ""},
      {"bare_tag_name_passes_the_clear_path", "envelope-with-bare-tag-name.sh", kClearTest, ""},

      // A crash is never a silent rejection.
      {"crash_fails_the_clean_startup", "crashes.sh", kStartupTest,
       "zib plugin-session-start exited non-zero: status=signal: 11 (SIGSEGV) stderr=zib: about "
       "to fall over\n"},
      {"crash_fails_the_wrapper_session", "crashes.sh", kWrapperTest,
       "mireth-wrapper rejection" + kCrash},
      {"crash_fails_the_handoff_child", "crashes.sh", kHandoffTest,
       "ZIB_HANDOFF_CHILD=1 rejection" + kCrash},
      {"crash_fails_the_clear_path", "crashes.sh", kClearTest, "source=clear path" + kCrash},

      // Output held open by what zib left running: the run ends after the grace, and nothing that
      // zib started outlives it (every run asserts that).
      {"stdout_held_open_after_exit",
       "keeps-output-open-in-background.sh",
       kStartupTest,
       kHeldOpen + "stdout" + kHeldBy,
       {{"ZIB_HELD_STREAMS", "stdout"}}},
      {"stderr_held_open_after_exit",
       "keeps-output-open-in-background.sh",
       kWrapperTest,
       kHeldOpen + "stderr" + kHeldBy,
       {{"ZIB_HELD_STREAMS", "stderr"}}},
      {"both_streams_held_open_after_exit",
       "keeps-output-open-in-background.sh",
       kClearTest,
       kHeldOpen + "stdout and stderr" + kHeldBy,
       {{"ZIB_HELD_STREAMS", "both"}}},
      // Processes that leave zib's process group are killed when the run ends, even on a pass.
      {"detached_processes_do_not_outlive_the_run",
       "starts-detached-processes.sh",
       kStartupTest,
       "",
       {},
       /*needs_subreaper=*/true},
  };
}

class FakeZib : public SuiteCheck, public testing::WithParamInterface<FakeCase> {};

TEST_P(FakeZib, SuiteReportsExactly) {
  const FakeCase& fake_case = GetParam();
  if (fake_case.needs_subreaper && !platform::contains_detached_processes()) {
    GTEST_SKIP() << "this build cannot be the reaper of detached processes (no subreaper), so "
                    "the suite cannot kill them, and neither can this check";
  }
  const SuiteRun run = run_test(fake_case.test, kFakes / fake_case.fake,
                                with({{"ZIB_PROBE_DIR", probe_.string()}}, fake_case.edits));
  if (fake_case.failure.empty()) {
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_TRUE(run.failures.empty()) << run.console;
  } else {
    EXPECT_EQ(run.exit_code, 101) << run.console;
    EXPECT_EQ(run.failures, std::vector<std::string>{fake_case.failure}) << run.console;
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FakeZib, testing::ValuesIn(fake_cases()),
                         [](const auto& info) { return info.param.name; });

// --- What zib finds: arguments, input, environment, descriptors, signals, home -----------------

struct SealedCase {
  std::string test;
  std::string_view payload;
  EnvEdits product_variables;  // as the child must see them
};

void PrintTo(const SealedCase& sealed_case, std::ostream* out) { *out << sealed_case.test; }

const EnvEdits kNoProductVariables = {
    {"ZIB_HANDOFF_CHILD", std::nullopt},     {"QEL_TRAMPOLINE_GUARD", std::nullopt},
    {"ZIB_ECHO_COMMUNE", std::nullopt},      {"ZIB_SKIP_RESUME", std::nullopt},
    {"CLAUDE_CODE_TEAM_NAME", std::nullopt}, {"ZIB_SESSION_ID", std::nullopt},
};

std::vector<SealedCase> sealed_cases() {
  return {
      {kClearTest, kClearPayload,
       with(kNoProductVariables,
            {{"ZIB_SESSION_ID", std::string(kSessionId)}, {"QEL_TRAMPOLINE_GUARD", "1"}})},
      {kStartupTest, kStartupPayload, kNoProductVariables},
      {kWrapperTest, kWrapperPayload, kNoProductVariables},
      {kHandoffTest, kStartupPayload, with(kNoProductVariables, {{"ZIB_HANDOFF_CHILD", "1"}})},
  };
}

// "SigBlk:\t<hex mask>" lines reduced to the bits of signals 1 to 31.
std::string named_signals(const std::string& status_lines) {
  std::string reduced;
  std::istringstream lines(status_lines);
  for (std::string name, mask; lines >> name >> mask;) {
    reduced += name + std::to_string(std::stoull(mask, nullptr, 16) & 0x7FFF'FFFFULL) + " ";
  }
  return reduced;
}

std::map<std::string, std::string> parse_env_dump(const std::string& dump) {
  std::map<std::string, std::string> variables;
  std::istringstream lines(dump);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) variables[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return variables;
}

// The recorder fake notes what it was given, then lets the reference zib answer.
class RecordedZib : public SuiteCheck {
 protected:
  RecordedZib() { run_through({kRunsAs.string()}); }

  SuiteRun run_recorded(std::string_view test, const EnvEdits& edits = {}) {
    // The suite's own environment holds every product variable and stray home variables: none of
    // them may reach zib unless the test sets it. It also holds a descriptor open that zib must
    // not inherit.
    return run_test(test, kFakes / "record-and-run-zib.sh",
                    with({{"ZIB_PROBE_DIR", probe_.string()},
                          {"ZIB_PROBE_REAL", kReferenceZib.string()},
                          {"ZIB_PROBE_RUNNER", checks::emulator_runner()},
                          {"HOME", "/home/never-touched"},
                          {"QEL_HOME", "/home/never-touched/.qel"},
                          {"USERPROFILE", "/home/never-touched"},
                          {"ZIB_HANDOFF_CHILD", "from-the-suite"},
                          {"QEL_TRAMPOLINE_GUARD", "from-the-suite"},
                          {"ZIB_ECHO_COMMUNE", "from-the-suite"},
                          {"ZIB_SKIP_RESUME", "from-the-suite"},
                          {"CLAUDE_CODE_TEAM_NAME", "from-the-suite"},
                          {"ZIB_SESSION_ID", std::nullopt},
                          {"RUN_AS_OPEN_DESCRIPTOR", "1"}},
                         edits));
  }

  [[nodiscard]] std::string recorded(const char* name) const {
    return checks::read_file(probe_ / name);
  }
};

class SealedRun : public RecordedZib, public testing::WithParamInterface<SealedCase> {};

TEST_P(SealedRun, ChildSeesOnlyWhatTheTestGivesIt) {
  const SealedCase& sealed_case = GetParam();
  const SuiteRun run = run_recorded(sealed_case.test);
  ASSERT_EQ(run.exit_code, 0) << run.console;

  EXPECT_EQ(recorded("args"), "plugin-session-start\n");
  EXPECT_EQ(recorded("stdin"), sealed_case.payload);
  EXPECT_EQ(recorded("fds"), "0\n1\n2\n3\n") << "only 0, 1 and 2 are inherited (3 is ls's own)";
  // Only the signals POSIX names: the real-time ones above them are the C library's own business
  // (glibc's posix_spawn leaves two of them ignored, at numbers that qemu moves).
  EXPECT_EQ(named_signals(recorded("signals")), "SigBlk:0 SigIgn:0 ");

  const std::map<std::string, std::string> env = parse_env_dump(recorded("env"));
  const fs::path home = env.at("HOME");
  EXPECT_EQ(home.parent_path(), tmp_) << "the home is made in TMPDIR";
  EXPECT_EQ(env.at("QEL_HOME"), home);
  EXPECT_EQ(env.at("USERPROFILE"), home);
  for (const auto& [name, expected] : sealed_case.product_variables) {
    const auto seen = env.find(name);
    EXPECT_EQ(seen == env.end() ? std::nullopt : std::optional(seen->second), expected) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(AllTests, SealedRun, testing::ValuesIn(sealed_cases()),
                         [](const auto& info) { return info.param.test; });

TEST_F(RecordedZib, ClearPathFindsTheLiveInstanceOfTheSuite) {
  const SuiteRun run = run_recorded(kClearTest);
  ASSERT_EQ(run.exit_code, 0) << run.console;

  EXPECT_EQ(recorded("home-tree"),
            "zibery\nzibery/phase33-test-clear\nzibery/phase33-test-clear/info.json\n"
            "zibery/phase33-test-clear/ready\n");
  EXPECT_EQ(recorded("ready"), "");
  const std::string pid = std::to_string(suite_pid_);
  EXPECT_EQ(
      recorded("info.json"),
      R"({"zib_id":"phase33-test-clear","started":"2026-05-16 00:00:00 PDT","mode":"listen","pid":)" +
          pid +
          R"(,"session_id":"00000000-0000-4000-8000-000000000000","state":"live","parent_pid":)" +
          pid + "}");
}

TEST_F(RecordedZib, RunnerVariableRunsZibThroughTheRunner) {
  // The variable's words are split at spaces, so the runner must lie on a path without any,
  // wherever the project was cloned.
  const fs::path runner_path = scratch_.path() / "runner-marks-environment.sh";
  fs::copy_file(kFakes / "runner-marks-environment.sh", runner_path);
  const std::string runner = runner_path.string();
  // Doubled, leading and trailing spaces make no empty words.
  for (const std::string& value :
       {runner + " through-the-runner", "  " + runner + "  through-the-runner "}) {
    const SuiteRun run = run_recorded(kStartupTest, {{RUNNER_VARIABLE, value}});
    ASSERT_EQ(run.exit_code, 0) << run.console;
    EXPECT_EQ(parse_env_dump(recorded("env")).at("ZIB_RUNNER_MARK"), "through-the-runner") << value;
    EXPECT_EQ(recorded("args"), "plugin-session-start\n") << value;
  }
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

TEST_F(RecordedZib, EmptyRunnerVariableMeansNoRunner) {
  const SuiteRun run = run_recorded(kStartupTest, {{RUNNER_VARIABLE, ""}});
  ASSERT_EQ(run.exit_code, 0) << run.console;
  EXPECT_FALSE(parse_env_dump(recorded("env")).contains("ZIB_RUNNER_MARK"));
}

// --- Locating zib ----------------------------------------------------------------------------

TEST_F(SuiteCheck, ExportedZibMustBeARegularFile) {
  for (const fs::path& zib : {scratch_.path() / "missing", scratch_.path()}) {
    const SuiteRun run = run_test(kStartupTest, zib);
    EXPECT_EQ(run.exit_code, 101) << run.console;
    EXPECT_EQ(run.failures, std::vector<std::string>{
                                "zib binary must be built: no regular file at " + zib.string() +
                                "; build zib there, or set TEST_BIN_EXE_zib "
                                "to a built zib"});
  }
  const SuiteRun run = run_test(kStartupTest, "");
  EXPECT_EQ(run.failures,
            std::vector<std::string>{"zib binary must be built: TEST_BIN_EXE_zib is set but empty; "
                                     "set it to the path of the zib to check"});
}

TEST_F(SuiteCheck, ZibThatCannotBeStartedIsNamed) {
  if (!checks::emulator().empty()) {
    GTEST_SKIP() << "under qemu a failed exec shows as exit status 127, not as an error";
  }
  const fs::path zib = scratch_.path() / "not-executable";
  checks::write_file(zib, "#!/bin/sh\n");
  const SuiteRun run = run_test(kStartupTest, zib);
  EXPECT_EQ(run.exit_code, 101) << run.console;
  EXPECT_EQ(run.failures, std::vector<std::string>{"failed to run zib plugin-session-start: " +
                                                   zib.string() + ": Permission denied"});
}

// A copy of the suite in a folder of its own, as a build would lay it out.
fs::path install_suite_copy(const fs::path& folder) {
  fs::create_directories(folder);
  fs::path copy = folder / kSuite.filename();
  fs::copy_file(kSuite, copy);
  return copy;
}

TEST_F(SuiteCheck, UnsetZibFallsBackToTheBuildOutputFolder) {
  const fs::path output = scratch_.path() / "out";
  fs::create_directories(output);
  fs::copy_file(kReferenceZib, output / "zib");
  for (const fs::path& suite_folder : {output, output / "deps"}) {
    const fs::path suite = install_suite_copy(suite_folder);
    EnvEdits edits = with_reference_zib();
    edits["TEST_BIN_EXE_zib"] = std::nullopt;
    const SuiteRun run = run_suite({}, edits, suite);
    EXPECT_EQ(run.exit_code, 0) << suite_folder << "\n" << run.console;
    EXPECT_TRUE(run.failures.empty());
  }
}

TEST_F(SuiteCheck, UnsetZibWithoutAFallbackSaysWhatTheBuildExported) {
  const fs::path suite = install_suite_copy(scratch_.path() / "alone");
  const std::string missing = "TEST_BIN_EXE_zib is unset and there is no zib at " +
                              (scratch_.path() / "alone" / "zib").string() + "\n";
  const struct {
    EnvEdits edits;
    std::string help;
  } cases[] = {
      {{{"TEST_BIN_EXE_zib", std::nullopt}}, kSetTheVariable},
      {{{"TEST_BIN_EXE_zib", std::nullopt}, {"TEST_BIN_EXE_zib_helper", "/bin/true"}},
       "help: the build exported TEST_BIN_EXE_<name> for these binaries: zib_helper"},
  };
  for (const auto& [edits, help] : cases) {
    const SuiteRun run = run_suite(
        {"--gtest_filter=auto_pick_integration." + std::string(kStartupTest)}, edits, suite);
    EXPECT_EQ(run.exit_code, 101) << run.console;
    EXPECT_EQ(run.failures, std::vector<std::string>{missing + help});
  }
}

// --- The harness's verdict --------------------------------------------------------------------

TEST_F(SuiteCheck, ExitStatusFollowsTheHarness) {
  const struct {
    std::vector<std::string> arguments;
    int exit_code;
  } cases[] = {
      {{}, 0},                               // all four pass against the reference zib
      {{"--gtest_filter=no_such_test"}, 0},  // nothing selected
      {{"--no-such-option"}, 101},
      {{"stray-argument"}, 101},
      {{"--gtest_no_such_flag"}, 101},
  };
  for (const auto& [arguments, exit_code] : cases) {
    const SuiteRun run = run_suite(arguments, with_reference_zib());
    EXPECT_EQ(run.exit_code, exit_code) << testing::PrintToString(arguments) << "\n" << run.console;
    EXPECT_TRUE(run.failures.empty());
  }
}

TEST_F(SuiteCheck, AFailedTestDoesNotStopTheOthers) {
  const SuiteRun run =
      run_suite({}, {{"TEST_BIN_EXE_zib", (kFakes / "declines-with-exit-status.sh").string()}});
  EXPECT_EQ(run.exit_code, 101) << run.console;
  EXPECT_EQ(run.failures,
            std::vector<std::string>{"zib plugin-session-start exited non-zero: status=exit "
                                     "status: 3 stderr=zib: declined: nothing to do for "
                                     "this session\n"});
  EXPECT_NE(run.console.find("[  PASSED  ] 3 tests."), std::string::npos) << run.console;
}

// --- Safe in CI ----------------------------------------------------------------------------------

bool process_is_gone(pid_t pid) {
  if (kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field;
  std::string command;
  char state = '?';
  stat >> pid_field >> command >> state;
  return state == 'Z';  // dead, and waiting only for a parent to reap it
}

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
          "TEST_BIN_EXE_zib=" + (kFakes / "hangs.sh").string() +
          ";ZIB_PROBE_DIR=" + probe.string() + ";TMPDIR=" + abandoned_tmp.string() + "]==])\n");

  const checks::Finished ctest =
      checks::run_program({CTEST_EXECUTABLE, "--test-dir", tests.string()});
  EXPECT_NE(ctest.exit_code, 0);
  EXPECT_NE(ctest.out.find("Timeout"), std::string::npos) << ctest.out;
  EXPECT_EQ(ctest.stragglers, 0) << "CTest left zib running";

  const pid_t zib = std::stoi(checks::read_file(probe / "pid"));
  for (int tries = 0; tries < 100 && !process_is_gone(zib); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(process_is_gone(zib)) << "zib " << zib << " outlived its timed-out test";
}

// A cross build's suite runs zib through the runner variable, and the reference zib, built for the
// target, answers through the emulator it names.
TEST_F(SuiteCheck, CrossBuiltZibRunsThroughTheRunnerVariable) {
  if (checks::emulator().empty()) GTEST_SKIP() << "a native build has no emulator";
  // The runner's words are split at spaces: it must lie on a path without any.
  const fs::path recorder = scratch_.path() / "records-runner-words.sh";
  fs::copy_file(kFakes / "records-runner-words.sh", recorder);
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
    const SuiteRun run = run_test(kStartupTest, kFakes / "interrupts-the-suite.sh",
                                  {{"ZIB_PROBE_DIR", probe_.string()}, {"ZIB_PROBE_SIGNAL", name}});
    EXPECT_EQ(run.signal, number) << name << "\n" << run.console;
    EXPECT_TRUE(process_is_gone(std::stoi(checks::read_file(probe_ / "pid")))) << name;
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
  const SuiteRun run = run_test(kStartupTest, kFakes / "leaves-an-unremovable-home.sh",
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
      argv, {{"TEST_BIN_EXE_zib", (kFakes / "mounts-a-folder-in-its-home.sh").string()},
             {"ZIB_PROBE_DIR", probe_.string()},
             {"TMPDIR", tmp_.string()}});
  EXPECT_EQ(finished.exit_code, 0) << finished.out << finished.err;
  EXPECT_EQ(checks::read_file(probe_ / "kept"), "on another file system");
  platform::remove_tree(tmp_);  // the mount points, empty once the namespace is gone
  fs::create_directory(tmp_);
}

// --- Output of any size ------------------------------------------------------------------------

// A long text of zib's shows as its first and last 32 KiB around a line that counts what was left
// out; a cut never splits a character.
TEST_F(SuiteCheck, LongOutputIsShownByItsEnds) {
  std::string numbered;
  for (int line = 1; numbered.size() < 100'000; ++line) numbered += std::to_string(line) + "\n";
  const std::string euro = "\xE2\x82\xAC";
  const std::string straddling =
      std::string(32'767, 'a') + euro + std::string(40'000, 'b') + euro + std::string(32'766, 'c');
  const struct {
    std::string diagnostic;
    std::size_t head;  // bytes shown from the start
    std::size_t tail;  // bytes shown from the end
  } cases[] = {
      {numbered, 32'768, 32'768},
      {std::string(65'536, 'x'), 65'536, 0},  // at the bound: whole
      {straddling, 32'767, 32'769},           // cuts moved back to where the euro signs start
  };
  for (const auto& [diagnostic, head, tail] : cases) {
    checks::write_file(probe_ / "diagnostic", diagnostic);
    const SuiteRun run = run_test(kStartupTest, kFakes / "fails-with-a-long-diagnostic.sh",
                                  {{"ZIB_PROBE_DIR", probe_.string()}});
    std::string shown = diagnostic.substr(0, head);
    if (tail != 0) {
      shown += "\n[... " + std::to_string(diagnostic.size() - head - tail) +
               " bytes left out ...]\n" + diagnostic.substr(diagnostic.size() - tail);
    }
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_EQ(
        run.failures,
        std::vector<std::string>{"zib plugin-session-start exited non-zero: status=exit status: 1 "
                                 "stderr=" +
                                 shown})
        << diagnostic.size();
  }
}

// A stream that never ends is cut off at 1 GiB: the run kills zib and fails, and the suite's
// memory stays bounded (it runs under a limit here, so that a fault cannot take the machine down).
TEST_F(SuiteCheck, EndlessOutputIsCutOffAtTheCaptureLimit) {
  if (kBuiltWithAddressSanitizer) GTEST_SKIP() << "AddressSanitizer cannot run under RLIMIT_AS";
  run_through({kRunsAs.string()});
  for (const std::string stream : {"stdout", "stderr"}) {
    const SuiteRun run = run_test(
        kWrapperTest, kFakes / "writes-without-end.sh",
        {{"ZIB_FLOODED_STREAM", stream}, {"RUN_AS_MEMORY_LIMIT_KIB", std::to_string(3 << 20)}});
    EXPECT_EQ(run.exit_code, 101) << run.console;
    EXPECT_EQ(run.failures,
              std::vector<std::string>{"failed to run zib plugin-session-start: " + stream +
                                       " carried more than 1 GiB, the most a run keeps"});
  }
}

fs::path lock_of(const fs::path& home) { return home.string() + ".lock"; }

// A held record lock on a home's lock file, as its living owner holds it.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    EXPECT_EQ(::fcntl(fd_, F_SETLK, &lock), 0) << path;
  }
  ~HeldLock() { ::close(fd_); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  int fd_;
};

// A home as a run leaves it: the folder, and its lock file beside it.
fs::path plant_home(const fs::path& folder, const std::string& name) {
  fs::path home = folder / name;
  fs::create_directories(home / "zibery");
  checks::write_file(lock_of(home), "");
  return home;
}

// A suite killed outright (SIGKILL, a CTest timeout) leaves its home; the next run removes it, and
// nothing else: not a home whose owner still runs, not a folder that merely looks like a home.
TEST_F(SuiteCheck, NextRunRemovesTheHomesOfKilledRuns) {
  const fs::path others = scratch_.path() / "others";
  fs::create_directory(others);
  const fs::path abandoned = plant_home(tmp_, "auto-pick-home-dead01");
  const fs::path lone_lock = lock_of(tmp_ / "auto-pick-home-lone01");  // its home went already
  const fs::path in_use = plant_home(tmp_, "auto-pick-home-alive1");
  const fs::path no_lock = tmp_ / "auto-pick-home-nolock";  // still being made
  const fs::path a_file = tmp_ / "auto-pick-home-afile1";
  const fs::path a_link = tmp_ / "auto-pick-home-alink1";
  const fs::path longer_name = plant_home(tmp_, "auto-pick-home-longer1");
  checks::write_file(lone_lock, "");
  fs::create_directories(no_lock / "zibery");
  checks::write_file(a_file, "");
  checks::write_file(lock_of(a_file), "");
  fs::create_directory_symlink(plant_home(others, "auto-pick-home-target"), a_link);
  checks::write_file(lock_of(a_link), "");
  const HeldLock owner_still_runs(lock_of(in_use));

  std::vector<std::string> suite = checks::target_command(kSuite);
  suite.emplace_back("--gtest_filter=none");
  const checks::Finished finished = checks::run_program(suite, {{"TMPDIR", tmp_.string()}});
  EXPECT_EQ(finished.exit_code, 0) << finished.out << finished.err;
  for (const fs::path& removed : {abandoned, lock_of(abandoned), lone_lock}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(removed))) << removed;
  }
  for (const fs::path& kept : {in_use / "zibery", lock_of(in_use), no_lock, a_file, a_link,
                               longer_name, others / "auto-pick-home-target" / "zibery"}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << kept;
  }
  fs::remove_all(tmp_);
  fs::create_directory(tmp_);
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
  fs::copy_file(kFakes / "declines-with-exit-status.sh", scratch_.path() / "zib");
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
