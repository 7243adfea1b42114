// Checks of the contract program: it is run against small fake zibs, one per variation of the
// answer that the host takes (every contract check passes) and one per fault (the contract check
// named fails with its exact message). Each variation was tried against the pinned host first.
// The fakes are shell scripts that share selfcheck/fakes/contract/hook.sh: POSIX only.

#include <string>
#include <vector>

#include "suite_check.h"

namespace suite_checks {

namespace {

// One run of the contract program and the verdict expected of it. Three combinations are used:
// both strings empty (every check passes), a test with a failure (that check fails with exactly
// this text), and a test alone (that check is skipped). A failure without a test would run every
// check and demand that single failure from the whole run.
struct ContractCase {
  std::string fake;
  std::string test;     // the contract check that must fail; empty: all must pass
  std::string failure;  // its message; empty: the check must be skipped
};

// GoogleTest finds this through argument-dependent lookup, so a failed case is shown by its fake's
// name and not by its long expected message.
void PrintTo(const ContractCase& contract_case, std::ostream* out) { *out << contract_case.fake; }

// The expected messages below embed this name and are compared whole, so it must match the
// contract program's own wording to the letter. These strings are initialised in order of
// declaration: kHost has to stay above the strings built from it.
const std::string kHost = "Claude Code 2.1.346";
// 78 bytes of ASCII, the opening tag taking the first 20. The column and length figures in the
// expected messages count on this, so changing the text means recomputing them.
const std::string kAutoPick =
    "<qel-live-auto-pick>A live qel instance may be picked up.</qel-live-auto-pick>";
// The plain answer with the context in its proper place. It ends with its own newline, which is
// why a message that quotes it and goes on with "\nstderr:" shows a blank line between the two.
const std::string kAnswer =
    R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":")" + kAutoPick +
    "\"}}\n";

const std::string kStartup = "startup_answer_is_what_the_host_takes";
// Left open after "got stdout:\n", so that each case appends what its fake prints, then the stderr
// section. The fakes that trace before and after the answer share it.
const std::string kOneObject = "the whole of stdout must be one JSON object: " + kHost +
                               " shows the model any other stdout as plain text, not as the "
                               "hook's context; got stdout:\n";
// Also left open for the fake's stdout. It serves the answers that are valid JSON objects but lack
// additionalContext under hookSpecificOutput: the context beside the envelope, in systemMessage,
// or under a name with the wrong letter case.
const std::string kNoContext = "hookSpecificOutput must carry additionalContext: " + kHost +
                               " takes the hook's context only from there and passes over any "
                               "other member (systemMessage, a misspelled name, a member beside "
                               "hookSpecificOutput); got stdout:\n";
// Complete as it stands, with "(empty)" in place of both streams. Cases put it after a sentence of
// their own about the promise that was broken, so it fits only a fake that is silent on stderr
// too.
const std::string kEmptyStdout = "stdout must carry the hook's answer, one JSON object: " + kHost +
                                 " puts nothing before the model from an empty stdout; got "
                                 "stdout:\n(empty)\nstderr:\n(empty)";

// `reason` is the JSON parser's own error text, position included, so these expectations are tied
// to how the parser words and counts its errors. `answer` is quoted with its final newline.
std::string invalid_json(const std::string& reason, const std::string& answer) {
  return "stdout must be valid JSON: " + kHost +
         " refuses an answer that looks like a JSON object but does not parse (" + reason +
         "); got stdout:\n" + answer + "\nstderr:\n(empty)";
}

// For an answer that parses but has a member of the wrong type or in the wrong place. `rule` opens
// the message, as in "hookSpecificOutput must be an object", and the rest is the same for each
// such case.
std::string refused(const std::string& rule, const std::string& answer) {
  return rule + ": " + kHost + " refuses the answer otherwise; got stdout:\n" + answer +
         "\nstderr:\n(empty)";
}

// `mention` is the spelling found, in quotes, with its offset counted from zero: in "zib:
// Auto-pick skipped" the word starts at byte 5, after the five bytes of "zib: ". `got` is the
// whole stream, including its last newline.
std::string rejection_mention(const std::string& rejection, const std::string& stream,
                              const std::string& mention, const std::string& got) {
  // Only stdout reaches the model, so the extra reason appears for that stream and a stderr
  // message goes without it.
  const std::string why =
      stream == "stdout" ? ", and " + kHost + " puts stdout before the model" : "";
  return rejection + " must say nothing of auto-pick on " + stream +
         ", in any spelling or letter case: the four checks promise the rejection silent on "
         "auto-pick" +
         why + "; it says " + mention + "; got " + stream + ":\n" + got;
}

// A clean startup in a user's setting that got no answer, zib saying `err` on stderr.
std::string unanswered_in_setting(const std::string& setting, const std::string& err) {
  // The ending repeats the words of kEmptyStdout, but that string has "(empty)" fixed for stderr
  // and here zib's complaint must be shown. `err` brings its own newline, so the message ends with
  // one.
  return "with " + setting +
         ", a clean startup must get the auto-pick context as in the suite's own setting: the four "
         "checks promise it at a clean startup, and users run zib in this setting: stdout must "
         "carry the hook's answer, one JSON object: " +
         kHost +
         " puts nothing before the model from an empty stdout; got stdout:\n(empty)\nstderr:\n" +
         err;
}

// Builds the table of cases. A fake may stand in it several times, as long as each entry names a
// different check, because the pair of fake and check becomes the test's name.
std::vector<ContractCase> contract_cases() {
  // One closing brace short. The text before the context is 75 bytes, the context 78, and the
  // quote and brace 2, which makes 155 bytes before the newline; the parser therefore reports the
  // missing brace at column 156.
  const std::string cut_off =
      R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":")" + kAutoPick +
      "\"}\n";
  const std::string line_broken =
      R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"A live instance.)"
      "\n" +
      kAutoPick + "\"}}\n";
  // Valid JSON with the right member name and event, so nothing but the type of additionalContext,
  // a list, is left to be refused.
  const std::string as_list =
      R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":[")" +
      kAutoPick + "\"]}}\n";
  // The context is in its place as a string; only hookEventName has moved out of the envelope, so
  // the rule on the event name is the one that must fire.
  const std::string event_outside =
      R"({"hookEventName":"SessionStart","hookSpecificOutput":{"additionalContext":")" + kAutoPick +
      "\"}}\n";
  // The tag is in the answer, but inside a string where an object is required, so finding the tag
  // somewhere in stdout must not be enough to pass.
  const std::string envelope_string = R"({"hookSpecificOutput":")" + kAutoPick + "\"}\n";
  // 12,000 + 78 gives the 12078 code units of the expected message, and the opening tag ends at
  // 12,000 + 20 = 12020, far beyond the first 2000 bytes. All of it is ASCII, so bytes and UTF-16
  // code units count alike.
  const std::string padded = std::string(12'000, 'n') + kAutoPick;
  return {
      // Variations the host takes: every contract check passes.
      {"answers-like-python", "", ""},
      {"answers-like-go", "", ""},
      {"answers-pretty-printed", "", ""},
      {"answers-after-a-byte-order-mark", "", ""},
      {"answers-without-a-final-newline", "", ""},
      {"welcomes-before-the-tag", "", ""},
      {"echoes-the-event-name", "", ""},
      {"needs-the-project-folder", "", ""},
      {"declines-with-exit-status", "", ""},
      {"leaves-stdout-open-after-a-whole-answer", "", ""},
      {"escapes-a-lone-surrogate", "", ""},
      // The tag opened alone marks the context as well: the four checks look for no more.
      {"opens-the-tag-without-closing-it", "", ""},
      // A context past the host's inline length whose tag stands in the preview of its start.
      {"puts-long-notes-after-the-tag", "", ""},
      // Each startup is a new session: offering auto-pick once per session is right.
      {"offers-auto-pick-once-per-session", "", ""},

      // What the host takes.
      {"traces-before-the-answer", kStartup,
       kOneObject + "zib: session start\n" + kAnswer + "\nstderr:\n(empty)"},
      {"traces-after-the-answer", kStartup, kOneObject + kAnswer + "zib: done\n\nstderr:\n(empty)"},
      {"breaks-a-line-inside-the-context", kStartup,
       invalid_json("parse error at line 2, column 0: syntax error while parsing value - invalid "
                    "string: control character U+000A (LF) must be escaped to \\u000A or \\n; "
                    "last read: '\"A live instance.<U+000A>'",
                    line_broken)},
      {"cuts-off-the-answer", kStartup,
       invalid_json("parse error at line 1, column 156: syntax error while parsing object - "
                    "unexpected end of input; expected '}'",
                    cut_off)},
      {"puts-the-context-beside-the-envelope", kStartup,
       kNoContext +
           R"({"hookSpecificOutput":{"hookEventName":"SessionStart"},"additionalContext":")" +
           kAutoPick + "\"}\n\nstderr:\n(empty)"},
      {"puts-the-context-in-a-system-message", kStartup,
       kNoContext + R"({"systemMessage":")" + kAutoPick +
           R"(","hookSpecificOutput":{"hookEventName":"SessionStart"}})" + "\n\nstderr:\n(empty)"},
      {"misspells-the-context", kStartup,
       kNoContext +
           R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalcontext":")" +
           kAutoPick + "\"}}\n\nstderr:\n(empty)"},
      {"gives-the-context-as-a-list", kStartup,
       refused("hookSpecificOutput.additionalContext must be a string", as_list)},
      {"names-the-event-outside-the-envelope", kStartup,
       refused("hookSpecificOutput.hookEventName must be \"SessionStart\"", event_outside)},
      {"gives-the-envelope-as-a-string", kStartup,
       refused("hookSpecificOutput must be an object", envelope_string)},
      {"omits-the-tag", kStartup,
       "the context must hold <qel-live-auto-pick>: the four checks promise it in the answer of a "
       "clean startup, and the context is what " +
           kHost + " takes of that answer; got context:\nA live qel instance may be picked up."},
      {"pads-the-context", kStartup,
       "a context longer than the host shows inline, 10000 UTF-16 code units (it has 12078), must "
       "hold <qel-live-auto-pick> within its first 2000 bytes (it ends at byte 12020): " +
           kHost +
           " shows a longer context as a 2 KB preview of its start and the path of a file holding "
           "the whole, so a tag past the preview never reaches the model; got context:\n" +
           padded},
      {"answers-after-exiting", kStartup,
       "the answer must be whole on stdout within 500 ms of zib's exit: " + kHost +
           " reads stdout for about 0.5 s after the hook exits and takes what came by then, and "
           "processes zib started still held it open; got stdout by then:\n(empty)"},

      // A zib that starts slowly: the event's second piece must still come after its first read.
      {"reads-to-the-end-after-a-slow-start", "", ""},
      {"reads-once-after-a-slow-start", "payload_in_two_pieces_gets_the_tag",
       "the event written in two pieces, the second 300 ms after zib read the first, must get the "
       "auto-pick context as in one piece, so zib must read stdin to its end: the four checks "
       "promise it for the event, however its bytes come: " +
           kEmptyStdout},

      // Auto-pick beyond the four cases.
      {"declines-every-named-agent", "another_named_agent_gets_the_tag",
       "a session of another named agent (agent_type \"reviewer\") must get the auto-pick "
       "context as a clean startup does: the four checks promise it at a clean startup and "
       "decline the mireth wrapper agent alone: " +
           kEmptyStdout},
      {"offers-auto-pick-on-a-fresh-clear", "clear_without_a_live_instance_emits_no_tag",
       "source=clear must NOT emit <qel-live-auto-pick> when no live instance holds the session "
       "either: the four checks promise no tag on the clear path, and a cleared session is never "
       "a clean startup; got stdout:\n" +
           kAnswer},
      {"tells-the-model-it-declined", "wrapper_rejection_never_mentions_auto_pick",
       rejection_mention(
           "the mireth-wrapper rejection", "stdout", "\"Auto-pick\" at byte 75",
           R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"Auto-pick was skipped for this session."}})"
           "\n")},
      {"tells-the-model-it-declined", "clear_rejection_never_mentions_auto_pick",
       rejection_mention(
           "the source=clear rejection", "stdout", "\"Auto-pick\" at byte 75",
           R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"Auto-pick was skipped for this session."}})"
           "\n")},
      {"mentions-auto-pick-capitalised", "handoff_rejection_never_mentions_auto_pick",
       rejection_mention("the ZIB_HANDOFF_CHILD=1 rejection", "stderr", "\"Auto-pick\" at byte 5",
                         "zib: Auto-pick skipped\n")},
      {"mentions-autopick-in-another-spelling", "wrapper_rejection_never_mentions_auto_pick",
       rejection_mention("the mireth-wrapper rejection", "stderr", "\"AutoPick\" at byte 5",
                         "zib: AutoPick is off here\n")},
      // The settings users run zib in.
      {"refuses-long-events", "paths_of_every_form_change_no_answer",
       unanswered_in_setting("a project folder 524 characters below the temporary folder, which "
                             "the event names twice, making it over 1 KB",
                             "zib: event too long\n")},
      {"needs-its-home-made", "first_run_and_split_file_systems_change_no_answer",
       unanswered_in_setting("QEL_HOME not made yet, a first run", "zib: no home\n")},
      {"trips-on-an-empty-record", "damaged_state_in_the_home_changes_no_answer",
       unanswered_in_setting("an empty info.json in the home, for the cleared session",
                             "zib: a damaged instance record\n")},
      {"dies-declining-under-the-c-locale", "locales_change_no_answer",
       "with the C locale (LANG and LC_ALL C), the mireth-wrapper rejection must not crash: the "
       "four checks promise the rejection ends without one; got status=signal: 9 (SIGKILL)\n"
       "stderr:\n(empty)"},
      {"litters-the-working-folder", "working_folder_is_left_alone_even_read_only",
       "with a project folder holding the user's files (.git, README.md), a clean startup must "
       "leave the working folder as it found it: a hook runs in the user's project folder, which "
       "it must not litter; zib added .zib.lock"},
      // A fault of the clean startup's answer is reported once: where the host's reading of a
      // clean startup decides nothing, the other sessions' checks are skipped.
      {"traces-before-the-answer", "another_named_agent_gets_the_tag", ""},
      {"gives-the-context-as-a-list", "payload_in_two_pieces_gets_the_tag", ""},
      {"pads-the-context", "second_startup_in_the_same_home_gets_the_tag", ""},
      {"offers-auto-pick-once", "second_startup_in_the_same_home_gets_the_tag",
       "a second clean startup in the same home, a new session, must get the auto-pick context "
       "again: the four checks promise it at every clean startup: " +
           kEmptyStdout},
  };
}

// SuiteCheck is already the fixture, so the parameter comes through WithParamInterface;
// TestWithParam would add a second testing::Test base.
class ContractFake : public SuiteCheck, public testing::WithParamInterface<ContractCase> {};

// Runs the contract program once against the case's fake and compares exit status, failures and
// skips with the table.
TEST_P(ContractFake, ContractReportsExactly) {
  const ContractCase& contract_case = GetParam();
  const fs::path zib = checks::fakes_dir() / "contract" / (contract_case.fake + ".sh");
  // Naming a single check keeps the others out of the run, so a fake whose fault also trips other
  // checks is still judged on this one alone. With no name, "*" selects the whole hook_contract
  // suite.
  const std::string filter = contract_case.test.empty() ? "*" : contract_case.test;
  // The edit to TEST_BIN_EXE_zib is what puts the fake in the place of the real zib for this run.
  const SuiteRun run = run_suite({"--gtest_filter=hook_contract." + filter},
                                 {{"TEST_BIN_EXE_zib", zib.string()}}, kContract);
  // An empty failure covers both passing and skipping: either way the program must exit with 0 and
  // report no failure, and only the list of skipped checks tells the two apart.
  if (contract_case.failure.empty()) {
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_TRUE(run.failures.empty()) << run.console;
    // Empty when all checks must pass, so a check that quietly skips itself breaks the case;
    // otherwise exactly the one named check. Without this comparison, a check that passes where it
    // should be skipped would go unnoticed.
    const std::vector<std::string> skipped = contract_case.test.empty()
                                                 ? std::vector<std::string>{}
                                                 : std::vector<std::string>{contract_case.test};
    EXPECT_EQ(run.skipped, skipped) << run.console;
  } else {
    EXPECT_EQ(run.exit_code, 101) << run.console;
    // Compares the whole list: there must be one failure, and its text must match to the last
    // character. A change of wording in the contract program therefore has to be made in this
    // table too.
    EXPECT_EQ(run.failures, std::vector<std::string>{contract_case.failure}) << run.console;
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, ContractFake, testing::ValuesIn(contract_cases()),
                         [](const auto& info) {
                           // The check's name is part of the test's name because GoogleTest
                           // refuses duplicates and some fakes recur: "traces-before-the-answer"
                           // is listed under two checks. Where all checks must pass the second
                           // part is empty and the name ends in an underscore, as in
                           // "answers_like_go_".
                           std::string name = info.param.fake + "_" + info.param.test;
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter's name, and the fakes' file names are written with hyphens.
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

}  // namespace

}  // namespace suite_checks
