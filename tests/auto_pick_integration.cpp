// Integration suite for the auto-pick feature of `zib plugin-session-start`, the SessionStart hook
// that the agent host runs when a session starts or is cleared.
//
// Every test runs the built zib as a child process in a sealed temporary home, feeds it one JSON
// event on standard input and checks what it prints. A broken expectation ends the test at once
// with a message that names it; whatever the test set up is torn down on every path. The frame
// every test stands in (the lock, the home, the QEL_HOME override, locating and running zib, the
// live-instance fixture) is in frame/, which the contract checks of hook_contract.cpp share.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "frame/explanation.h"
#include "frame/failure.h"
#include "frame/isolation.h"
#include "frame/live_instance.h"
#include "frame/test_table.h"
#include "frame/zib_run.h"

namespace {

using frame::contains;
using frame::fail;
using frame::hook_command;
using frame::HookOutput;
using frame::run_hook;
using frame::shown;
using frame::SourcePlace;
using frame::TestCase;
using frame::TestIsolation;
using frame::write_live_instance;

// ---------------------------------------------------------------------------------------------
// The tool under test: markers and payloads
// ---------------------------------------------------------------------------------------------

constexpr std::string_view kEnvelopeMarker = "hookSpecificOutput";
constexpr std::string_view kSessionStartMarker = R"("hookEventName":"SessionStart")";
constexpr std::string_view kAutoPickTag = "<qel-live-auto-pick>";
constexpr std::string_view kAutoPickTagName = "qel-live-auto-pick";
constexpr std::string_view kAutoPickMention = "auto-pick";

constexpr std::string_view kSessionId = "00000000-0000-4000-8000-000000000000";
constexpr std::string_view kStartupPayload =
    R"({"source":"startup","session_id":"00000000-0000-4000-8000-000000000000"})";
constexpr std::string_view kWrapperPayload =
    R"({"source":"startup","agent_type":"mireth","session_id":"00000000-0000-4000-8000-000000000000"})";
static_assert(kStartupPayload.size() == 72 && kWrapperPayload.size() == 94);

std::string clear_payload(std::string_view session_id) {
  return std::string(R"({"source":"clear","session_id":")") + std::string(session_id) + R"("})";
}

// ---------------------------------------------------------------------------------------------
// Checks shared by the scenarios
// ---------------------------------------------------------------------------------------------

// The first line holding both needles. Lines end at a line feed, a carriage return before it
// dropped; a carriage return ending an unterminated last line stays in it.
std::optional<std::string_view> first_line_containing(std::string_view text,
                                                      std::string_view needle,
                                                      std::string_view other_needle) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (contains(line, needle) && contains(line, other_needle)) return line;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

struct SilentRejectionMessages {
  std::string_view scenario;           // as the other two messages name it
  std::string_view tag_on_stdout;      // followed by the whole standard output
  std::string_view mention_on_stderr;  // followed by the whole standard error
};

// Where auto-pick must stay out of it: no tag on standard output (checked first), and no word of
// auto-pick on standard error. Declining by a non-zero exit status is the tool's own business;
// dying by a signal is a crash, whatever it printed before.
void require_silent_on_auto_pick(const HookOutput& output, const SilentRejectionMessages& messages,
                                 SourcePlace where = SourcePlace::here()) {
  if (output.status.crashed()) {
    fail(std::string(messages.scenario) + " must not crash zib plugin-session-start: status=" +
             output.status.describe() + " stderr=" + shown(output.err.bytes()),
         where);
  }
  if (contains(output.out.bytes(), kAutoPickTag)) {
    frame::record_explanation(
        frame::explain_found_marker("stdout", output.out.bytes(), kAutoPickTag));
    fail(std::string(messages.tag_on_stdout) + shown(output.out.bytes()), where);
  }
  if (contains(output.err.bytes(), kAutoPickMention)) {
    frame::record_explanation(
        frame::explain_found_marker("stderr", output.err.bytes(), kAutoPickMention));
    fail(std::string(messages.mention_on_stderr) + shown(output.err.bytes()), where);
  }
}

// ---------------------------------------------------------------------------------------------
// The tests
// ---------------------------------------------------------------------------------------------

constexpr TestCase emits_auto_pick_on_clean_startup{
    "emits_auto_pick_on_clean_startup", SourcePlace::here(), [] {
      const TestIsolation isolation;
      const HookOutput output = run_hook(hook_command(isolation.home()), kStartupPayload);
      const std::string_view out = output.out.bytes();
      const std::string_view err = output.err.bytes();

      if (!output.status.success()) {
        fail("zib plugin-session-start exited non-zero: status=" + output.status.describe() +
             " stderr=" + shown(err));
      }
      const std::optional<std::string_view> envelope =
          first_line_containing(out, kEnvelopeMarker, kAutoPickTagName);
      if (!envelope) {
        frame::record_explanation(
            frame::explain_no_envelope_line(out, kEnvelopeMarker, kAutoPickTagName));
        fail(
            "expected stdout to contain a hookSpecificOutput line with <qel-live-auto-pick>; got "
            "stdout:\n" +
            shown(out) + "\nstderr:\n" + shown(err));
      }
      if (!contains(*envelope, kSessionStartMarker)) {
        frame::record_explanation(
            frame::explain_missing_marker(out, *envelope, kSessionStartMarker));
        fail("envelope must carry SessionStart hookEventName; got: " + shown(*envelope));
      }
      if (!contains(*envelope, kAutoPickTag)) {
        frame::record_explanation(frame::explain_missing_marker(out, *envelope, kAutoPickTag));
        fail("envelope must contain <qel-live-auto-pick> tag; got: " + shown(*envelope));
      }
    }};

constexpr TestCase rejects_mireth_wrapper_agent_type{
    "rejects_mireth_wrapper_agent_type", SourcePlace::here(), [] {
      const TestIsolation isolation;
      const HookOutput output = run_hook(hook_command(isolation.home()), kWrapperPayload);
      require_silent_on_auto_pick(
          output,
          {.scenario = "mireth-wrapper rejection",
           .tag_on_stdout = "mireth-wrapper session must NOT emit <qel-live-auto-pick>; got "
                            "stdout:\n",
           .mention_on_stderr =
               "mireth-wrapper rejection must be SILENT on stderr; got stderr:\n"});
    }};

constexpr TestCase rejects_silently_when_handoff_child{
    "rejects_silently_when_handoff_child", SourcePlace::here(), [] {
      const TestIsolation isolation;
      const HookOutput output = run_hook(
          hook_command(isolation.home()).set_env("ZIB_HANDOFF_CHILD", "1"), kStartupPayload);
      require_silent_on_auto_pick(
          output,
          {.scenario = "ZIB_HANDOFF_CHILD=1 rejection",
           .tag_on_stdout =
               "ZIB_HANDOFF_CHILD=1 must reject <qel-live-auto-pick> emission; got stdout:\n",
           .mention_on_stderr =
               "ZIB_HANDOFF_CHILD=1 rejection must be SILENT on stderr; got stderr:\n"});
    }};

constexpr TestCase coexists_with_driftwork_reorientation_on_clear{
    "coexists_with_driftwork_reorientation_on_clear", SourcePlace::here(), [] {
      const TestIsolation isolation;
      write_live_instance(isolation.home(), "phase33-test-clear", kSessionId);
      const std::string payload = clear_payload(kSessionId);
      const HookOutput output = run_hook(hook_command(isolation.home())
                                             .set_env("ZIB_SESSION_ID", std::string(kSessionId))
                                             .set_env("QEL_TRAMPOLINE_GUARD", "1"),
                                         payload);
      require_silent_on_auto_pick(
          output, {.scenario = "source=clear path",
                   .tag_on_stdout = "source=clear must NOT emit <qel-live-auto-pick> (disjointness "
                                    "with reorientation path); got stdout:\n",
                   .mention_on_stderr = "source=clear path must be SILENT on auto-pick stderr; got "
                                        "stderr:\n"});
    }};

// ---------------------------------------------------------------------------------------------
// Test table and entry
// ---------------------------------------------------------------------------------------------

constexpr std::array<const TestCase*, 4> kTestTable{
    &coexists_with_driftwork_reorientation_on_clear,
    &emits_auto_pick_on_clean_startup,
    &rejects_mireth_wrapper_agent_type,
    &rejects_silently_when_handoff_child,
};
static_assert(frame::in_name_order(kTestTable), "the test table is kept in name order");

}  // namespace

int main(int argc, char** argv) {
  return frame::run_test_table(argc, argv, "auto_pick_integration", kTestTable);
}
