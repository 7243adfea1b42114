#include "contract/host_connection_checks.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "contract/host_reading.h"
#include "contract/host_session.h"
#include "frame/failure.h"
#include "frame/isolation.h"
#include "frame/live_instance.h"
#include "frame/zib_run.h"
#include "platform/path_text.h"
#include "platform/run.h"

namespace contract {

namespace {

namespace fs = std::filesystem;
using frame::contains;
using frame::fail;
using frame::shown;
using frame::shown_or_empty;
using frame::SourcePlace;
using frame::TestCase;
using frame::TestIsolation;
using host_reading::kAutoPickTag;
using host_reading::kHost;

// The failures of a table's rows, reported together, so that one run names every setting that
// breaks zib.
class RowFailures {
 public:
  void add(const std::string& failure) { message_ += (message_.empty() ? "" : "\n\n") + failure; }
  void fail_if_any(SourcePlace where = SourcePlace::here()) const {
    if (!message_.empty()) fail(message_, where);
  }

 private:
  std::string message_;
};

// ---------------------------------------------------------------------------------------------
// How the host connects
// ---------------------------------------------------------------------------------------------

// How a startup's hook is run: the four checks' way (pipes, the event without a final line feed,
// no CLAUDE_CODE_CHILD_SESSION, an interactive session), or with one thing as the host has it.
struct HostConnection {
  std::string_view setting;    // as a failure names it: "a clean startup with <setting>"
  std::string_view host_does;  // its ground: "as <host> <host_does> (measured)"
  bool sockets = false;
  bool final_line_feed = false;
  bool child_session = false;
  bool headless = false;
};

// Every difference left out.
constexpr HostConnection kFourChecksWay{};

// Each measured with a hook that recorded what the host gave it, in every session of
// scripts/check-host (host/make-recording-zib).
constexpr std::array kHostConnections{
    HostConnection{.setting = "stdin, stdout and stderr sockets (a connected pair each)",
                   .host_does = "gives every hook on POSIX systems",
                   .sockets = true},
    HostConnection{.setting = "the event ending with a line feed",
                   .host_does = "writes every event",
                   .final_line_feed = true},
    HostConnection{.setting = "CLAUDE_CODE_CHILD_SESSION=1",
                   .host_does = "sets for every hook, which is no handoff",
                   .child_session = true},
    HostConnection{.setting = "CLAUDE_CODE_ENTRYPOINT=sdk-cli, CLAUDE_CODE_SESSION_ATTENDED=0 and "
                              "no model in the event",
                   .host_does = "gives the hooks of a headless session (claude -p)",
                   .headless = true},
};

HostRun run_startup(const HostConnection& connection) {
  const TestIsolation isolation;
  HostHook hook = host_hook(isolation.home(), {"startup", std::nullopt, connection.headless});
  if (!connection.final_line_feed && hook.payload.ends_with('\n')) hook.payload.pop_back();
  if (!connection.child_session) hook.command.remove_env("CLAUDE_CODE_CHILD_SESSION");
  return connection.sockets ? run_as_the_host(hook.command, hook.payload)
                            : run_over_pipes(hook.command, hook.payload);
}

// A startup as the host runs it differs from the four checks' in each of these at once; each alone
// must leave zib's answer as it is. (startup_answer_is_what_the_host_takes runs them all at once.)
constexpr TestCase startup_as_the_host_connects_gets_the_tag{
    "startup_as_the_host_connects_gets_the_tag", SourcePlace::here(), [] {
      if (auto_pick_context_fault(run_startup(kFourChecksWay))) {
        frame::skip(
            "the host takes no auto-pick context from a clean startup run the four checks' way "
            "(pipes, the event without a final line feed) either, which "
            "startup_answer_is_what_the_host_takes reports");
      }
      RowFailures failures;
      for (const HostConnection& connection : kHostConnections) {
        // Windows has no socket pairs for a child's streams, and Node gives its hooks pipes there.
        if (connection.sockets && !platform::gives_socket_streams()) continue;
        if (const std::optional<std::string> fault =
                auto_pick_context_fault(run_startup(connection))) {
          failures.add("a clean startup with " + std::string(connection.setting) + ", as " +
                       std::string(kHost) + " " + std::string(connection.host_does) +
                       " (measured), must get the auto-pick context as one run the four checks' "
                       "way does: the four checks promise it at a clean startup; " +
                       *fault);
        }
      }
      failures.fail_if_any();
    }};

// ---------------------------------------------------------------------------------------------
// A clear as the host sends it
// ---------------------------------------------------------------------------------------------

std::optional<std::string> crash_of(const HostRun& run) {
  if (!run.output.status.crashed()) return std::nullopt;
  return "zib crashed (" + run.output.status.describe() + "); got stderr:\n" +
         shown_or_empty(run.output.err.bytes());
}

// The four checks' clear carries the suite's QEL_TRAMPOLINE_GUARD and ZIB_SESSION_ID; the host
// sends neither, and what zib does with a plain clear stays its own choice, but for the promises
// of the clear path: no tag, no crash, and, where a live instance holds the session, silence.
constexpr TestCase plain_clear_emits_no_tag_and_never_crashes{
    "plain_clear_emits_no_tag_and_never_crashes", SourcePlace::here(), [] {
      const std::string clear =
          "a plain /clear (without the suite's QEL_TRAMPOLINE_GUARD and "
          "ZIB_SESSION_ID, as " +
          std::string(kHost) + " sends it)";
      for (const bool live : {true, false}) {
        const TestIsolation isolation;
        if (live) frame::write_live_instance(isolation.home(), kLiveInstanceId, kSessionId);
        const HostHook hook = host_hook(isolation.home(), kClear);
        const HostRun run = run_as_the_host(hook.command, hook.payload);
        const std::string what =
            clear + (live ? " of a live instance's session" : " that no live instance holds");
        if (const std::optional<std::string> crash = crash_of(run)) {
          fail(what + " must not crash zib: the four checks promise no crash on the clear path; " +
               *crash);
        }
        if (contains(run.output.out.bytes(), kAutoPickTag)) {
          fail(what +
               " must NOT emit <qel-live-auto-pick>: the four checks promise no tag on the clear "
               "path, and a cleared session is never a clean startup; got stdout:\n" +
               shown(run.output.out.bytes()));
        }
        if (live) require_no_mention_of_auto_pick(run, what + "'s rejection");
      }
    }};

// ---------------------------------------------------------------------------------------------
// Names near the wrapper's
// ---------------------------------------------------------------------------------------------

// A session that is not the wrapper's though its name comes near: an agent's name, or the name of
// the project's folder, which the host puts in `cwd` and `transcript_path`.
struct NearName {
  std::string_view what;
  std::optional<std::string_view> agent_type;
  std::optional<std::string_view> project_folder;
};

constexpr std::array kNearNames{
    NearName{"a session of the agent \"mireth-reviewer\"", "mireth-reviewer", std::nullopt},
    NearName{"a session of the agent \"Mireth\"", "Mireth", std::nullopt},
    NearName{"a session of the agent \" mireth\"", " mireth", std::nullopt},
    NearName{"a session in the project folder \"mireth\" (named in cwd and transcript_path)",
             std::nullopt, "mireth"},
};

HostRun run_near_name(const NearName& name) {
  const TestIsolation isolation;
  std::optional<InProjectFolder> project;
  if (name.project_folder) {
    const fs::path folder = isolation.home() / "work" / *name.project_folder;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) fail("failed to create " + platform::utf8_of(folder) + ": " + error.message());
    project.emplace(folder);
  }
  return run_host_event(isolation.home(), {"startup", name.agent_type});
}

constexpr TestCase sessions_named_near_the_wrapper_get_the_tag{
    "sessions_named_near_the_wrapper_get_the_tag", SourcePlace::here(), [] {
      if (auto_pick_context_fault(clean_startup())) {
        frame::skip(
            "the host takes no auto-pick context from a clean startup's answer either, which "
            "startup_answer_is_what_the_host_takes reports");
      }
      RowFailures failures;
      for (const NearName& name : kNearNames) {
        if (const std::optional<std::string> fault = auto_pick_context_fault(run_near_name(name))) {
          failures.add(std::string(name.what) +
                       " must get the auto-pick context as a clean startup does: the four checks "
                       "decline the mireth wrapper agent alone, by its agent_type \"mireth\" "
                       "exactly, and promise auto-pick at a clean startup; " +
                       *fault);
        }
      }
      failures.fail_if_any();
    }};

constexpr std::array<const TestCase*, 3> kTestTable{
    &plain_clear_emits_no_tag_and_never_crashes,
    &sessions_named_near_the_wrapper_get_the_tag,
    &startup_as_the_host_connects_gets_the_tag,
};
static_assert(frame::in_name_order(kTestTable), "the test table is kept in name order");

}  // namespace

std::span<const frame::TestCase* const> host_connection_checks() { return kTestTable; }

}  // namespace contract
