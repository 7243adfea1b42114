// Checks of the explanations recorded beside the four checks' failures, alone: from what zib
// printed to the lines, each case as a zib written with a common JSON encoder would print it; and
// the failure of a run that did not end by zib's exit, by the run's own limits.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/explanation.h"
#include "frame/failure.h"
#include "frame/zib_run.h"
#include "platform/command.h"
#include "platform/run.h"

namespace {

using frame::Explanation;

constexpr const char* kSessionStart = R"("hookEventName":"SessionStart")";
// An independent copy of the hook's words (tests/frame/hook_vocabulary.h has them for the suite):
// a word changed there must show here as a failure, not follow along.
constexpr const char* kTag = "<qel-live-auto-pick>";
const std::string kFix =
    R"(the usual fix: in Python json.dumps(answer, separators=(",", ":")), with ensure_ascii=False as needed; in Go an Encoder with SetEscapeHTML(false); in JavaScript JSON.stringify(answer) without an indent)";

std::string another_spelling(const std::string& marker, const std::string& written) {
  return "the four checks look for the bytes " + marker + " on the envelope line; zib wrote " +
         written + ", the same JSON in another spelling, which Claude Code 2.1.346 takes; " + kFix;
}

struct MarkerCase {
  const char* what;
  std::string out;  // one line, the envelope line
  const char* marker;
  Explanation expected;
};

TEST(Explanation, NamesTheMarkerAsZibSpelledIt) {
  const std::vector<MarkerCase> cases{
      {"Python's spacing",
       R"({"hookSpecificOutput": {"hookEventName": "SessionStart", "additionalContext": "<qel-live-auto-pick>"}})",
       kSessionStart,
       {another_spelling(kSessionStart, R"("hookEventName": "SessionStart")")}},
      {"spaces before the colon and a tab after it",
       "{\"hookSpecificOutput\":{\"hookEventName\" "
       ":\t\"SessionStart\",\"additionalContext\":\"x\"}}",
       kSessionStart,
       {another_spelling(kSessionStart, "\"hookEventName\" :\t\"SessionStart\"")}},
      {"Go's escapes",
       R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"\u003cqel-live-auto-pick\u003e"}})",
       kTag,
       {another_spelling(kTag, R"(\u003cqel-live-auto-pick\u003e)")}},
      {"escapes in capitals",
       R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"a \u003Cqel-live-auto-pick\u003E"}})",
       kTag,
       {another_spelling(kTag, R"(\u003Cqel-live-auto-pick\u003E)")}},
      {"an answer the host does not take, a trace after it",
       R"({"hookSpecificOutput": {"hookEventName": "SessionStart", "additionalContext": "<qel-live-auto-pick>"}} done)",
       kSessionStart,
       {}},
      {"another event, in no spelling the marker",
       R"({"hookSpecificOutput":{"hookEventName":"Setup","additionalContext":"<qel-live-auto-pick>"}})",
       kSessionStart,
       {}},
      {"the tag's bare name",
       R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"qel-live-auto-pick"}})",
       kTag,
       {}},
  };
  for (const MarkerCase& marker_case : cases) {
    EXPECT_EQ(frame::explain_missing_marker(marker_case.out, marker_case.out, marker_case.marker),
              marker_case.expected)
        << marker_case.what;
  }
}

struct EnvelopeCase {
  const char* what;
  std::string out;
  Explanation expected;
};

TEST(Explanation, TellsWhyNoLineHoldsTheEnvelopeAndTheTag) {
  const std::vector<EnvelopeCase> cases{
      {"an empty stdout",
       "",
       {"stdout: (empty); the four checks look for one line holding both hookSpecificOutput and "
        "qel-live-auto-pick"}},
      {"an answer spread over lines, CRLF",
       "{\r\n \"hookSpecificOutput\": {\r\n  \"hookEventName\": \"SessionStart\",\r\n  "
       "\"additionalContext\": \"<qel-live-auto-pick>\"\r\n }\r\n}\r\n",
       {"the four checks look for one line holding both hookSpecificOutput and "
        "qel-live-auto-pick; zib wrote hookSpecificOutput on line 2 and qel-live-auto-pick on "
        "line 4, the same JSON spread over lines, which Claude Code 2.1.346 takes; " +
        kFix}},
      {"the tag on a line of its own before the envelope, which the host does not take",
       "<qel-live-auto-pick>\n"
       R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"x"}})",
       {}},
      {"an answer over lines whose context lacks the tag",
       "{\n\"hookSpecificOutput\": {\"hookEventName\": \"SessionStart\",\n\"additionalContext\": "
       "\"qel\"}, \"note\": \"qel-live-auto-pick\"}",
       {}},
  };
  for (const EnvelopeCase& envelope_case : cases) {
    EXPECT_EQ(frame::explain_no_envelope_line(envelope_case.out, "hookSpecificOutput",
                                              "qel-live-auto-pick"),
              envelope_case.expected)
        << envelope_case.what;
  }
}

TEST(Explanation, PlacesAMarkerByLineAndByteOffset) {
  const struct {
    std::string bytes;
    Explanation expected;
  } cases[] = {
      {"zib: auto-pick skipped\n",
       {"the four checks found auto-pick on stderr, line 1, byte offset 5 in that line"}},
      {"zib: starting\r\nzib: no auto-pick; auto-pick\n",
       {"the four checks found auto-pick on stderr, line 2, byte offset 8 in that line"}},
      {"auto-pick",
       {"the four checks found auto-pick on stderr, line 1, byte offset 0 in that line"}},
      {"Auto-pick, autopick", {}},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(frame::explain_found_marker("stderr", bytes, "auto-pick"), expected) << bytes;
  }
}

// A run with limits of its own, which are not the defaults, is described by those it had.
TEST(FailedRun, NamesTheLimitsTheRunHad) {
  using namespace std::chrono_literals;
  const struct {
    platform::RunEnd end;
    std::vector<platform::OutputStream> streams;
    std::vector<platform::Survivor> survivors;
    platform::RunLimits limits;
    std::string description;
  } cases[] = {
      {platform::RunEnd::output_held_open,
       {platform::OutputStream::stdout_stream},
       {},
       {.output_grace = 500ms},
       "stdout still open 500 ms after zib exited, held by processes it started"},
      {platform::RunEnd::capture_limit_reached,
       {platform::OutputStream::stderr_stream},
       {},
       {.capture_limit = std::size_t{16} << 20},
       "stderr carried more than 16 MiB, the most a run keeps"},
      {platform::RunEnd::left_running,
       {},
       {{.pid = 41, .program = "helper", .state = ""}},
       {.unkillable_grace = 3s},
       "process 41 (helper), started by zib, still ran 3 s after the run ended and could not be "
       "killed: SIGKILL did not end it"},
  };
  for (const auto& [end, streams, survivors, limits, description] : cases) {
    platform::RunResult result;
    result.end = end;
    result.streams = streams;
    result.survivors = survivors;
    try {
      frame::fail_run(platform::Command("zib"), result, limits, frame::SourcePlace::here());
    } catch (const frame::TestFailure& failure) {
      EXPECT_EQ(failure.message, "failed to run zib plugin-session-start: " + description);
    }
  }
}

}  // namespace
