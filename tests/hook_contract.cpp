// Contract checks of `zib plugin-session-start`, beside the four checks of the suite: what the
// agent host takes from the hook, and auto-pick beyond the four cases.
//
// Every run gives zib what the real host gives its SessionStart hooks: the event with every member
// the host sends, and the host's variables for hooks, in the same sealed home as the suite's. The
// rules of the first group were measured against the host pinned in host/package-lock.json (see
// kHost); each failure names the rule and where it comes from. The second group reads the four
// checks conservatively: the same promises, in the neighbouring cases. What stays zib's own choice
// (sources other than startup and clear, ZIB_HANDOFF_CHILD set to anything but 1, a start without
// QEL_HOME, the reorientation context) is not checked.

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/host_connection_checks.h"
#include "contract/host_reading.h"
#include "contract/host_session.h"
#include "contract/settings_checks.h"
#include "frame/failure.h"
#include "frame/hook_vocabulary.h"
#include "frame/isolation.h"
#include "frame/live_instance.h"
#include "frame/test_table.h"

namespace {

using frame::contains;
using frame::fail;
using frame::shown;
using frame::SourcePlace;
using frame::TestCase;
using frame::TestIsolation;
using host_reading::kAutoPickTag;
using namespace contract;

// ---------------------------------------------------------------------------------------------
// What the host takes
// ---------------------------------------------------------------------------------------------

// On a clean startup, with every member of the host's event and its variables for hooks: the
// host takes the answer, and the context it puts before the model is the whole auto-pick context.
constexpr TestCase startup_answer_is_what_the_host_takes{
    "startup_answer_is_what_the_host_takes", SourcePlace::here(), [] {
      const TestIsolation isolation;
      const HostRun run = run_host_event(isolation.home(), kStartup);
      if (const std::optional<std::string> fault = auto_pick_context_fault(run)) fail(*fault);
    }};

// ---------------------------------------------------------------------------------------------
// Auto-pick beyond the four cases
// ---------------------------------------------------------------------------------------------

constexpr TestCase another_named_agent_gets_the_tag{
    "another_named_agent_gets_the_tag", SourcePlace::here(), [] {
      const HostRun control = clean_startup();
      const TestIsolation isolation;
      require_auto_pick_as_at_startup(
          run_host_event(isolation.home(), {"startup", "reviewer"}), control,
          "a session of another named agent (agent_type \"reviewer\") must get the auto-pick "
          "context as a clean startup does: the four checks promise it at a clean startup and "
          "decline the mireth wrapper agent alone");
    }};

constexpr TestCase clear_without_a_live_instance_emits_no_tag{
    "clear_without_a_live_instance_emits_no_tag", SourcePlace::here(), [] {
      const TestIsolation isolation;
      HostHook hook = host_hook(isolation.home(), kClear);
      const HostRun run = run_as_the_host(as_on_the_clear_path(hook.command), hook.payload);
      if (contains(run.output.out.bytes(), kAutoPickTag)) {
        fail(
            "source=clear must NOT emit <qel-live-auto-pick> when no live instance holds the "
            "session either: the four checks promise no tag on the clear path, and a cleared "
            "session is never a clean startup; got stdout:\n" +
            shown(run.output.out.bytes()));
      }
    }};

constexpr TestCase clear_rejection_never_mentions_auto_pick{
    "clear_rejection_never_mentions_auto_pick", SourcePlace::here(), [] {
      const TestIsolation isolation;
      frame::write_live_instance(isolation.home(), kLiveInstanceId, kSessionId);
      HostHook hook = host_hook(isolation.home(), kClear);
      require_no_mention_of_auto_pick(
          run_as_the_host(as_on_the_clear_path(hook.command), hook.payload),
          "the source=clear rejection");
    }};

constexpr TestCase handoff_rejection_never_mentions_auto_pick{
    "handoff_rejection_never_mentions_auto_pick", SourcePlace::here(), [] {
      const TestIsolation isolation;
      HostHook hook = host_hook(isolation.home(), kStartup);
      require_no_mention_of_auto_pick(
          run_as_the_host(hook.command.set_env(std::string(vocabulary::kHandoffChildVariable), "1"),
                          hook.payload),
          "the ZIB_HANDOFF_CHILD=1 rejection");
    }};

constexpr TestCase wrapper_rejection_never_mentions_auto_pick{
    "wrapper_rejection_never_mentions_auto_pick", SourcePlace::here(), [] {
      const TestIsolation isolation;
      require_no_mention_of_auto_pick(run_host_event(isolation.home(), {"startup", "mireth"}),
                                      "the mireth-wrapper rejection");
    }};

// The host's event may reach zib in more than one read; a pause longer than any "has it all come
// yet" wait shows a zib that stops reading early.
constexpr std::chrono::milliseconds kPauseBetweenPieces{300};

constexpr TestCase payload_in_two_pieces_gets_the_tag{
    "payload_in_two_pieces_gets_the_tag", SourcePlace::here(), [] {
      const HostRun control = clean_startup();
      const TestIsolation isolation;
      const HostHook hook = host_hook(isolation.home(), kStartup);
      require_auto_pick_as_at_startup(
          run_as_the_host(
              hook.command, hook.payload,
              {.input_pause_at = hook.payload.size() / 2, .input_pause = kPauseBetweenPieces}),
          control,
          "the event written in two pieces, the second 300 ms after zib read the first, must get "
          "the auto-pick context as in one piece, so zib must read stdin to its end: the four "
          "checks promise it for the event, however its bytes come");
    }};

// Each startup is a session of its own, as the host starts them: a zib that offers auto-pick once
// per session is right, one that offers it once per home is not.
constexpr TestCase second_startup_in_the_same_home_gets_the_tag{
    "second_startup_in_the_same_home_gets_the_tag", SourcePlace::here(), [] {
      const TestIsolation isolation;
      const HostRun first = run_host_event(isolation.home(), kStartup);
      require_auto_pick_as_at_startup(run_host_event(isolation.home(), kStartup), first,
                                      "a second clean startup in the same home, a new session, "
                                      "must get the auto-pick context again: the four checks "
                                      "promise it at every clean startup");
    }};

// ---------------------------------------------------------------------------------------------
// Test table and entry
// ---------------------------------------------------------------------------------------------

constexpr std::array<const TestCase*, 8> kTestTable{
    &another_named_agent_gets_the_tag,           &clear_rejection_never_mentions_auto_pick,
    &clear_without_a_live_instance_emits_no_tag, &handoff_rejection_never_mentions_auto_pick,
    &payload_in_two_pieces_gets_the_tag,         &second_startup_in_the_same_home_gets_the_tag,
    &startup_answer_is_what_the_host_takes,      &wrapper_rejection_never_mentions_auto_pick,
};
static_assert(frame::in_name_order(kTestTable), "the test table is kept in name order");

}  // namespace

int main(int argc, char** argv) {
  const std::vector<const TestCase*> table = frame::merged_in_name_order(
      {kTestTable, host_connection_checks(), contract::settings_checks()});
  return frame::run_test_table(argc, argv, "hook_contract", table);
}
