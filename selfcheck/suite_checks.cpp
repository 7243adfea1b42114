// Checks of the suite itself: the built suite is run against small fake zibs, one per fault or per
// harmless variation, and each check asserts the suite's exit status and the exact failure messages
// it reports. Every run also asserts that the suite left nothing behind in its temporary directory.
// These hold on every system; suite_checks_posix.cpp and suite_checks_windows.cpp hold the rest.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/path_text.h"
#include "platform/run.h"
#include "platform/temp_home.h"
#include "suite_check.h"

namespace suite_checks {

namespace {

// --- One fake per fault or harmless variation --------------------------------------------------

struct FakeCase {
  std::string name;
  std::string fake;
  std::string test;
  std::string failure;           // the one message expected, or empty when the test must pass
  std::string explanation = {};  // the explanation recorded with it, or empty when none is
  EnvEdits edits = {};           // for the fake
  bool needs_subreaper = false;
};

void PrintTo(const FakeCase& fake_case, std::ostream* out) { *out << fake_case.name; }

const std::string kEnvelope =
    R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"<qel-live-auto-pick>pick</qel-live-auto-pick>"}})";
const std::string kBareTagEnvelope =
    R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"qel-live-auto-pick"}})";
const std::string kStderrMention = "zib: auto-pick skipped for this session\n";
// How a crash reads: Windows reports the exception that ended the program, not a signal.
const std::string kCrashStatus =
    checks::kWindows ? "exception: 0xC0000005 (STATUS_ACCESS_VIOLATION)" : "signal: 11 (SIGSEGV)";
const std::string kCrash = " must not crash zib plugin-session-start: status=" + kCrashStatus +
                           " stderr=zib: about to fall over\n";
const std::string kHeldOpen = "failed to run zib plugin-session-start: ";
const std::string kHeldBy = " still open " +
                            platform::duration_name(platform::kOutputGraceAfterExit) +
                            " after zib exited, held by processes it started";
const std::string kReplacement = "\xEF\xBF\xBD";
const std::string kUsualFix =
    R"(the usual fix: in Python json.dumps(answer, separators=(",", ":")), with ensure_ascii=False as needed; in Go an Encoder with SetEscapeHTML(false); in JavaScript JSON.stringify(answer) without an indent)";
const std::string kTagFoundOnStdout =
    "the four checks found <qel-live-auto-pick> on stdout, line 1, byte offset 75 in that line";
const std::string kMentionFoundOnStderr =
    "the four checks found auto-pick on stderr, line 1, byte offset 5 in that line";

// The explanation of an answer the host takes, spread over lines, for the four checks' first step.
std::string spread_over_lines(int envelope_line, int tag_line) {
  return "the four checks look for one line holding both hookSpecificOutput and "
         "qel-live-auto-pick; zib wrote hookSpecificOutput on line " +
         std::to_string(envelope_line) + " and qel-live-auto-pick on line " +
         std::to_string(tag_line) +
         ", the same JSON spread over lines, which Claude Code 2.1.346 takes; " + kUsualFix;
}

// The explanation of a marker the host takes in another spelling, as zib wrote it.
std::string another_spelling(const std::string& marker, const std::string& written) {
  return "the four checks look for the bytes " + marker + " on the envelope line; zib wrote " +
         written + ", the same JSON in another spelling, which Claude Code 2.1.346 takes; " +
         kUsualFix;
}

std::vector<FakeCase> fake_cases() {
  std::vector<FakeCase> cases{
      // The clean startup.
      {"good_envelope_passes", "emits-auto-pick-always", kStartupTest, ""},
      {"crlf_envelope_passes", "crlf-envelope", kStartupTest, ""},
      {"flood_on_stderr_before_reading_input_passes", "floods-stderr-before-reading", kStartupTest,
       ""},
      {"tool_that_never_reads_its_input_passes", "never-reads-input", kStartupTest, ""},
      {"non_zero_exit_shows_status_and_stderr", "declines-with-exit-status", kStartupTest,
       "zib plugin-session-start exited non-zero: status=exit status: 3 stderr=zib: declined: "
       "nothing to do for this session\n"},
      {"ill_formed_utf8_shows_as_replacement_characters", "ill-formed-utf8-on-stderr", kStartupTest,
       "zib plugin-session-start exited non-zero: status=exit status: 1 stderr=" + kReplacement +
           kReplacement + kReplacement + "|" + kReplacement + kReplacement + kReplacement + "|" +
           kReplacement},
      {"character_split_across_reads_stays_whole", "splits-a-character-across-writes", kStartupTest,
       "zib plugin-session-start exited non-zero: status=exit status: 1 stderr=price: "
       "\xE2\x82\xAC\n"},
      // GoogleTest shows a NUL byte as \0; what matters is that nothing after it is lost.
      {"nul_byte_does_not_cut_the_message_short", "nul-byte-on-stderr", kStartupTest,
       "zib plugin-session-start exited non-zero: status=exit status: 1 stderr=before\\0after"},
      {"tag_apart_from_envelope_shows_both_streams", "tag-apart-from-envelope", kStartupTest,
       "expected stdout to contain a hookSpecificOutput line with <qel-live-auto-pick>; got "
       "stdout:\n"
       "<qel-live-auto-pick>pick</qel-live-auto-pick>\n"
       R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"welcome"}})"
       "\n\nstderr:\nzib: answered\n"},
      {"pretty_printed_envelope_has_no_qualifying_line", "pretty-printed-envelope", kStartupTest,
       "expected stdout to contain a hookSpecificOutput line with <qel-live-auto-pick>; got "
       "stdout:\n"
       "{\n  \"hookSpecificOutput\": {\n    \"hookEventName\": \"SessionStart\",\n"
       "    \"additionalContext\": \"<qel-live-auto-pick>pick</qel-live-auto-pick>\"\n  }\n}\n"
       "\nstderr:\n",
       spread_over_lines(2, 4)},
      {"empty_stdout_reads_empty_in_the_explanation", "mentions-auto-pick-on-stderr", kStartupTest,
       "expected stdout to contain a hookSpecificOutput line with <qel-live-auto-pick>; got "
       "stdout:\n\nstderr:\n" +
           kStderrMention,
       "stdout: (empty); the four checks look for one line holding both hookSpecificOutput and "
       "qel-live-auto-pick"},
      {"only_the_first_qualifying_line_counts", "first-qualifying-line-wrong", kStartupTest,
       "envelope must carry SessionStart hookEventName; got: "
       R"({"hookSpecificOutput":{"hookEventName":"Setup","additionalContext":"<qel-live-auto-pick>first</qel-live-auto-pick>"}})"},
      {"bare_tag_name_is_not_the_tag", "envelope-with-bare-tag-name", kStartupTest,
       "envelope must contain <qel-live-auto-pick> tag; got: " + kBareTagEnvelope},

      // The silent rejections and the clear path: the tag on stdout, checked before stderr.
      {"tag_fails_the_wrapper_session", "emits-auto-pick-always", kWrapperTest,
       "mireth-wrapper session must NOT emit <qel-live-auto-pick>; got stdout:\n" + kEnvelope +
           "\n",
       kTagFoundOnStdout},
      {"tag_fails_the_handoff_child", "emits-auto-pick-always", kHandoffTest,
       "ZIB_HANDOFF_CHILD=1 must reject <qel-live-auto-pick> emission; got stdout:\n" + kEnvelope +
           "\n",
       kTagFoundOnStdout},
      {"tag_fails_the_clear_path", "emits-auto-pick-always", kClearTest,
       "source=clear must NOT emit <qel-live-auto-pick> (disjointness with reorientation path); "
       "got "
       "stdout:\n" +
           kEnvelope + "\n",
       kTagFoundOnStdout},
      // Any word of auto-pick on stderr.
      {"stderr_mention_fails_the_wrapper_session", "mentions-auto-pick-on-stderr", kWrapperTest,
       "mireth-wrapper rejection must be SILENT on stderr; got stderr:\n" + kStderrMention,
       kMentionFoundOnStderr},
      {"stderr_mention_fails_the_handoff_child", "mentions-auto-pick-on-stderr", kHandoffTest,
       "ZIB_HANDOFF_CHILD=1 rejection must be SILENT on stderr; got stderr:\n" + kStderrMention,
       kMentionFoundOnStderr},
      {"stderr_mention_fails_the_clear_path", "mentions-auto-pick-on-stderr", kClearTest,
       "source=clear path must be SILENT on auto-pick stderr; got stderr:\n" + kStderrMention,
       kMentionFoundOnStderr},
      // Harmless: declining by a non-zero exit, and the tag's bare name.
      {"declining_by_exit_status_passes_the_wrapper_session", "declines-with-exit-status",
       kWrapperTest, ""},
      {"declining_by_exit_status_passes_the_handoff_child", "declines-with-exit-status",
       kHandoffTest, ""},
      {"declining_by_exit_status_passes_the_clear_path", "declines-with-exit-status", kClearTest,
       ""},
      {"bare_tag_name_passes_the_wrapper_session", "envelope-with-bare-tag-name", kWrapperTest, ""},
      {"bare_tag_name_passes_the_handoff_child", "envelope-with-bare-tag-name", kHandoffTest, ""},
      {"bare_tag_name_passes_the_clear_path", "envelope-with-bare-tag-name", kClearTest, ""},

      // A crash is never a silent rejection.
      {"crash_fails_the_clean_startup", "crashes", kStartupTest,
       "zib plugin-session-start exited non-zero: status=" + kCrashStatus +
           " stderr=zib: about to fall over\n"},
      {"crash_fails_the_wrapper_session", "crashes", kWrapperTest,
       "mireth-wrapper rejection" + kCrash},
      {"crash_fails_the_handoff_child", "crashes", kHandoffTest,
       "ZIB_HANDOFF_CHILD=1 rejection" + kCrash},
      {"crash_fails_the_clear_path", "crashes", kClearTest, "source=clear path" + kCrash},

      // Output held open by what zib left running: the run ends after the grace, and nothing that
      // zib started outlives it (every run asserts that).
      {"stdout_held_open_after_exit",
       "keeps-output-open-in-background",
       kStartupTest,
       kHeldOpen + "stdout" + kHeldBy,
       "",
       {{"ZIB_HELD_STREAMS", "stdout"}}},
      {"stderr_held_open_after_exit",
       "keeps-output-open-in-background",
       kWrapperTest,
       kHeldOpen + "stderr" + kHeldBy,
       "",
       {{"ZIB_HELD_STREAMS", "stderr"}}},
      {"both_streams_held_open_after_exit",
       "keeps-output-open-in-background",
       kClearTest,
       kHeldOpen + "stdout and stderr" + kHeldBy,
       "",
       {{"ZIB_HELD_STREAMS", "both"}}},
      // Processes that leave zib's process group are killed when the run ends, even on a pass.
      {"detached_processes_do_not_outlive_the_run",
       "starts-detached-processes",
       kStartupTest,
       "",
       "",
       {},
       /*needs_subreaper=*/true},
  };
  if (!checks::kWindows) {  // Windows has no signals: a crash is all that ends a program there
    cases.push_back({"death_by_signal_shows_the_signal", "killed-by-signal", kStartupTest,
                     "zib plugin-session-start exited non-zero: status=signal: 9 (SIGKILL) "
                     "stderr="});
    // Answers the host takes, in the spellings of common JSON encoders (POSIX fakes only).
    const std::string python_line =
        R"({"hookSpecificOutput": {"hookEventName": "SessionStart", "additionalContext": "<qel-live-auto-pick>A live qel instance may be picked up.</qel-live-auto-pick>"}})";
    const std::string go_line =
        R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"\u003cqel-live-auto-pick\u003eA live qel instance may be picked up.\u003c/qel-live-auto-pick\u003e"}})";
    cases.push_back({"json_dumps_spacing_is_explained", "contract/answers-like-python",
                     kStartupTest,
                     "envelope must carry SessionStart hookEventName; got: " + python_line,
                     another_spelling(R"("hookEventName":"SessionStart")",
                                      R"("hookEventName": "SessionStart")")});
    cases.push_back(
        {"go_escapes_are_explained", "contract/answers-like-go", kStartupTest,
         "envelope must contain <qel-live-auto-pick> tag; got: " + go_line,
         another_spelling("<qel-live-auto-pick>", R"(\u003cqel-live-auto-pick\u003e)")});
    cases.push_back(
        {"pretty_printed_answer_is_explained", "contract/answers-pretty-printed", kStartupTest,
         "expected stdout to contain a hookSpecificOutput line with <qel-live-auto-pick>; got "
         "stdout:\n{\n  \"hookSpecificOutput\": {\n    \"hookEventName\": \"SessionStart\",\n"
         "    \"additionalContext\": \"<qel-live-auto-pick>A live qel instance may be picked "
         "up.</qel-live-auto-pick>\"\n  }\n}\n\nstderr:\n",
         spread_over_lines(2, 4)});
  }
  return cases;
}

class FakeZib : public SuiteCheck, public testing::WithParamInterface<FakeCase> {};

TEST_P(FakeZib, SuiteReportsExactly) {
  const FakeCase& fake_case = GetParam();
  if (fake_case.needs_subreaper && !platform::contains_detached_processes()) {
    GTEST_SKIP() << "this build cannot be the reaper of detached processes (no subreaper), so "
                    "the suite cannot kill them, and neither can this check";
  }
  const SuiteRun run =
      run_test(fake_case.test, fake(fake_case.fake),
               with({{"ZIB_PROBE_DIR", platform::utf8_of(probe_)}}, fake_case.edits));
  if (fake_case.failure.empty()) {
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_TRUE(run.failures.empty()) << run.console;
  } else {
    EXPECT_EQ(run.exit_code, 101) << run.console;
    EXPECT_EQ(run.failures, std::vector<std::string>{fake_case.failure}) << run.console;
  }
  const std::vector<std::string> explained = fake_case.explanation.empty()
                                                 ? std::vector<std::string>{}
                                                 : std::vector<std::string>{fake_case.explanation};
  EXPECT_EQ(run.explanations, explained) << run.console;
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

// An independent copy of the hook's words (tests/frame/hook_vocabulary.h has them for the suite):
// a word changed there must show here as a failure, not follow along.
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

class SealedRun : public RecordedZib, public testing::WithParamInterface<SealedCase> {};

TEST_P(SealedRun, ChildSeesOnlyWhatTheTestGivesIt) {
  const SealedCase& sealed_case = GetParam();
  const SuiteRun run = run_recorded(sealed_case.test);
  ASSERT_EQ(run.exit_code, 0) << run.console;

  EXPECT_EQ(recorded("args"), "plugin-session-start\n");
  EXPECT_EQ(recorded("stdin"), sealed_case.payload);

  const std::map<std::string, std::string> env = parse_env_dump(recorded("env"));
  const fs::path home = platform::path_from_utf8(env.at("HOME"));
  EXPECT_EQ(home.parent_path(), tmp_) << "the home is made in the temporary directory";
  EXPECT_EQ(env.at("QEL_HOME"), env.at("HOME"));
  EXPECT_EQ(env.at("USERPROFILE"), env.at("HOME"));
  for (const auto& [name, expected] : sealed_case.product_variables) {
    const auto seen = env.find(name);
    EXPECT_EQ(seen == env.end() ? std::nullopt : std::optional(seen->second), expected) << name;
  }
  // A shell that runs zib may set `_` to zib's own path, but never to the caller's command.
  EXPECT_NE(env.contains("_") ? env.at("_") : "", kCallersLastCommand);
}

INSTANTIATE_TEST_SUITE_P(AllTests, SealedRun, testing::ValuesIn(sealed_cases()),
                         [](const auto& info) { return info.param.test; });

TEST_F(RecordedZib, ClearPathFindsTheLiveInstanceOfTheSuite) {
  const SuiteRun run = run_recorded(kClearTest);
  ASSERT_EQ(run.exit_code, 0) << run.console;

  // The live instance's record as zib must find it: an independent copy of the hook's words.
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
  const fs::path runner_path = scratch_.path() / fake("runner-marks-environment").filename();
  fs::copy_file(fake("runner-marks-environment"), runner_path);
  const std::string runner = platform::utf8_of(runner_path);
  // Doubled, leading and trailing spaces make no empty words.
  for (const std::string& value :
       {runner + " through-the-runner", "  " + runner + "  through-the-runner "}) {
    const SuiteRun run = run_recorded(kStartupTest, {{RUNNER_VARIABLE, value}});
    ASSERT_EQ(run.exit_code, 0) << run.console;
    EXPECT_EQ(parse_env_dump(recorded("env")).at("ZIB_RUNNER_MARK"), "through-the-runner") << value;
    EXPECT_EQ(recorded("args"), "plugin-session-start\n") << value;
  }
}

TEST_F(RecordedZib, EmptyRunnerVariableMeansNoRunner) {
  const SuiteRun run = run_recorded(kStartupTest, {{RUNNER_VARIABLE, ""}});
  ASSERT_EQ(run.exit_code, 0) << run.console;
  EXPECT_FALSE(parse_env_dump(recorded("env")).contains("ZIB_RUNNER_MARK"));
}

// --- Locating zib ----------------------------------------------------------------------------

TEST_F(SuiteCheck, ExportedZibMustBeARegularFile) {
  for (const fs::path& zib :
       {scratch_.path() / "missing", scratch_.path(),
        scratch_.path() / platform::path_from_utf8(checks::kNameBeyondAscii)}) {
    const SuiteRun run = run_test(kStartupTest, zib);
    EXPECT_EQ(run.exit_code, 101) << run.console;
    EXPECT_EQ(run.failures,
              std::vector<std::string>{"zib binary must be built: no regular file at " +
                                       platform::utf8_of(zib) +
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
  EXPECT_EQ(run.failures, std::vector<std::string>{
                              "failed to run zib plugin-session-start: " + platform::utf8_of(zib) +
                              ": " + checks::not_a_program_message()});
}

TEST_F(SuiteCheck, UnsetZibFallsBackToTheBuildOutputFolder) {
  const fs::path output = scratch_.path() / "out";
  fs::create_directories(output);
  fs::copy_file(kReferenceZib, output / kReferenceZib.filename());
  for (const fs::path& suite_folder : {output, output / "deps"}) {
    const fs::path suite = install_suite_copy(suite_folder);
    EnvEdits edits = with_reference_zib();
    edits["TEST_BIN_EXE_zib"] = std::nullopt;
    const SuiteRun run = run_suite({}, edits, suite);
    EXPECT_EQ(run.exit_code, 0) << suite_folder << "\n" << run.console;
    EXPECT_TRUE(run.failures.empty());
  }
}

// A clone, a zib and a temporary folder whose paths hold letters beyond ASCII: the suite finds zib
// where TEST_BIN_EXE_zib names it or beside itself, and makes its homes there, all the same.
TEST_F(SuiteCheck, PathsBeyondAsciiAreTakenAsGiven) {
  const fs::path folder = scratch_.path() / platform::path_from_utf8(checks::kNameBeyondAscii);
  const fs::path suite = install_suite_copy(folder);
  const fs::path zib = folder / kReferenceZib.filename();
  fs::copy_file(kReferenceZib, zib);
  const fs::path tmp = scratch_.path() / platform::path_from_utf8("t\xC3\xABmp \xE2\x98\x83");
  fs::create_directory(tmp);
  for (const std::optional<std::string>& exported :
       {std::optional(platform::utf8_of(zib)), std::optional<std::string>()}) {
    EnvEdits edits =
        with_reference_zib({{checks::kTemporaryDirectoryVariable, platform::utf8_of(tmp)}});
    edits["TEST_BIN_EXE_zib"] = exported;
    const SuiteRun run = run_suite({}, edits, suite);
    EXPECT_EQ(run.exit_code, 0) << exported.value_or("unset") << "\n" << run.console;
    EXPECT_EQ(run.failures, std::vector<std::string>());
    EXPECT_TRUE(fs::is_empty(tmp)) << "the suite left something in its temporary directory";
  }
}

TEST_F(SuiteCheck, UnsetZibWithoutAFallbackSaysWhatTheBuildExported) {
  const fs::path suite = install_suite_copy(scratch_.path() / "alone");
  const std::string missing =
      "TEST_BIN_EXE_zib is unset and there is no zib at " +
      platform::utf8_of(scratch_.path() / "alone" / kReferenceZib.filename()) + "\n";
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

TEST_F(SuiteCheck, UnknownArgumentIsNamedAsGiven) {
  const std::string argument = "stray-" + std::string(checks::kNameBeyondAscii);
  const SuiteRun run = run_suite({argument}, with_reference_zib());
  EXPECT_EQ(run.exit_code, 101) << run.console;
  EXPECT_NE(
      run.console.find("auto_pick_integration: unknown argument: " + argument + " (see --help)"),
      std::string::npos)
      << run.console;
}

TEST_F(SuiteCheck, AFailedTestDoesNotStopTheOthers) {
  const SuiteRun run =
      run_suite({}, {{"TEST_BIN_EXE_zib", platform::utf8_of(fake("declines-with-exit-status"))}});
  EXPECT_EQ(run.exit_code, 101) << run.console;
  EXPECT_EQ(run.failures,
            std::vector<std::string>{"zib plugin-session-start exited non-zero: status=exit "
                                     "status: 3 stderr=zib: declined: nothing to do for "
                                     "this session\n"});
  EXPECT_NE(run.console.find("[  PASSED  ] 3 tests."), std::string::npos) << run.console;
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
    const SuiteRun run = run_test(kStartupTest, fake("fails-with-a-long-diagnostic"),
                                  {{"ZIB_PROBE_DIR", platform::utf8_of(probe_)}});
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

// A home as a run leaves it: the folder, and its lock file beside it.
fs::path plant_home(const fs::path& folder, const std::string& name) {
  fs::path home = folder / platform::path_from_utf8(name);
  fs::create_directories(home / "zibery");
  checks::write_file(lock_of(home), "");
  return home;
}

// The temporary folder is the caller's to choose: one that names auto-pick is noted before any
// check, in one line, the same from both programs, under a listing too. The caller's own names
// are kept out of the run, so that the temporary folder is the one thing to note.
TEST_F(SuiteCheck, TemporaryFolderThatNamesAutoPickIsNoted) {
  const fs::path tmp = scratch_.path() / "Auto-Pick";
  fs::create_directory(tmp);
  const fs::path zib = scratch_.path() / "zib";  // never run: the programs only list their checks
  checks::write_file(zib, "");
  const fs::path work = scratch_.path() / "work";
  fs::create_directory(work);
  const std::string note = "note: zib is given the temporary folder, where its homes lie, " +
                           platform::utf8_of(tmp) +
                           ", which holds \"Auto-Pick\": a zib that names it on stderr fails the "
                           "checks of silence on auto-pick whatever it does; use one without it";
  for (const fs::path& program : {kSuite, kContract}) {
    std::vector<std::string> command =
        checks::kWindows ? std::vector<std::string>{} : in_folder(work);
    for (std::string& word : checks::target_command(program)) command.push_back(std::move(word));
    command.emplace_back("--gtest_list_tests");
    const checks::Finished listed = checks::run_program(
        command, with(callers_mentions_of_auto_pick_removed(),
                      {{checks::kTemporaryDirectoryVariable, platform::utf8_of(tmp)},
                       {"TEST_BIN_EXE_zib", platform::utf8_of(zib)}}));
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    std::string err = listed.err;
    while (err.ends_with('\n') || err.ends_with('\r')) err.pop_back();
    EXPECT_EQ(err, note) << program;
  }
}

// A suite killed outright (SIGKILL, a CTest timeout) leaves its home; the next run removes it, and
// nothing else: not a home whose owner still runs, not a folder that merely looks like a home. The
// homes of earlier versions of the suite, named otherwise, go by the same rules.
TEST_F(SuiteCheck, NextRunRemovesTheHomesOfKilledRuns) {
  for (const std::string_view prefix_view : kHomePrefixes) {
    const std::string prefix(prefix_view);
    SCOPED_TRACE(prefix);
    const fs::path others = scratch_.path() / "others";
    fs::create_directory(others);
    const fs::path abandoned = plant_home(tmp_, prefix + "dead01");
    const fs::path lone_lock = lock_of(tmp_ / (prefix + "lone01"));  // its home went already
    const fs::path in_use = plant_home(tmp_, prefix + "alive1");
    const fs::path no_lock = tmp_ / (prefix + "nolock");  // not provably a home
    const fs::path a_file = tmp_ / (prefix + "afile1");
    const fs::path a_link = tmp_ / (prefix + "alink1");
    const fs::path longer_name = plant_home(tmp_, prefix + "longer1");
    checks::write_file(lone_lock, "");
    fs::create_directories(no_lock / "zibery");
    checks::write_file(a_file, "");
    checks::write_file(lock_of(a_file), "");
    std::vector<fs::path> kept{in_use / "zibery", lock_of(in_use), no_lock, a_file, longer_name};
    if (checks::make_directory_link(plant_home(others, prefix + "target"), a_link)) {
      checks::write_file(lock_of(a_link), "");
      kept.insert(kept.end(), {a_link, others / (prefix + "target") / "zibery"});
    }
    std::optional<checks::HeldLock> owner_still_runs(std::in_place, lock_of(in_use));

    std::vector<std::string> suite = checks::target_command(kSuite);
    suite.emplace_back("--gtest_filter=none");
    const checks::Finished finished = checks::run_program(
        suite, {{checks::kTemporaryDirectoryVariable, platform::utf8_of(tmp_)}});
    EXPECT_EQ(finished.exit_code, 0) << finished.out << finished.err;
    for (const fs::path& removed : {abandoned, lock_of(abandoned), lone_lock}) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(removed))) << removed;
    }
    for (const fs::path& path : kept) {
      EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
    }
    owner_still_runs.reset();  // Windows removes no file that is open
    fs::remove_all(tmp_);
    fs::create_directory(tmp_);
    fs::remove_all(others);
  }
}

}  // namespace

}  // namespace suite_checks
