// The agent host's setting for the contract checks: the SessionStart event it writes and the
// variables it gives its hooks, zib run as it runs them, and the verdicts the checks share on what
// the host then takes from zib's answer.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "frame/failure.h"
#include "frame/hook_vocabulary.h"
#include "frame/zib_run.h"
#include "platform/run.h"

namespace contract {

// The session of the clear path: the one the live instance holds, as in the four checks.
constexpr std::string_view kSessionId = vocabulary::kClearSessionId;
constexpr std::string_view kLiveInstanceId = vocabulary::kLiveInstanceId;

// One SessionStart event as the host raises it.
struct HostEvent {
  std::string_view source;                     // "startup" or "clear"
  std::optional<std::string_view> agent_type;  // the named agent the session runs, if any
  // A session of `claude -p`: the host then names no model in the event and tells its hooks so
  // (CLAUDE_CODE_ENTRYPOINT=sdk-cli, CLAUDE_CODE_SESSION_ATTENDED=0).
  bool headless = false;
};

constexpr HostEvent kStartup{"startup", std::nullopt};
constexpr HostEvent kClear{"clear", std::nullopt};

// The host starts every session under an id of its own, never one it used before: each startup
// here gets one that no other startup of this process had (the clear path keeps the live
// instance's).
std::string new_session_id();

// The event's bytes, every member the host sends in the order it sends them, and the line feed it
// ends them with: recorded from the host's SessionStart hooks at startup (interactive, headless,
// with a named agent) and on /clear.
std::string host_payload(const std::filesystem::path& home, const HostEvent& event,
                         std::string_view session);

// The suite's sealed command, with every variable the host sets for its hooks. The host makes the
// folder of CLAUDE_ENV_FILE before it runs them.
platform::Command host_hook_command(const std::filesystem::path& home, const HostEvent& event,
                                    std::string_view session,
                                    frame::SourcePlace where = frame::SourcePlace::here());

// The four checks' additions for the clear path: the session zib serves, and its guard.
platform::Command& as_on_the_clear_path(platform::Command& command);

// Where the user's machine runs the session, beyond the home the command names: the suite's own
// setting when left empty. The host passes its own environment on to its hooks, so TMPDIR and the
// locale are the user's; zib's home may lie apart from the user's.
struct HostSetting {
  std::optional<std::filesystem::path> qel_home;          // QEL_HOME, where not the home itself
  std::optional<std::filesystem::path> temporary_folder;  // TMPDIR (TMP and TEMP on Windows)
  std::optional<std::string> locale;                      // LANG and LC_ALL
};

// The command run in `setting`.
platform::Command& in_setting(platform::Command& command, const HostSetting& setting);

// The host runs its hooks in the project's folder and names it in the event (`cwd`, the
// transcript's folder) and in CLAUDE_PROJECT_DIR: for as long as this lives, this program works in
// `folder`, and every hook it runs with it. The process's working folder is shared as its
// environment is: hold the test's isolation, and its lock, for longer.
class InProjectFolder {
 public:
  explicit InProjectFolder(const std::filesystem::path& folder,
                           frame::SourcePlace where = frame::SourcePlace::here());
  ~InProjectFolder();
  InProjectFolder(const InProjectFolder&) = delete;
  InProjectFolder& operator=(const InProjectFolder&) = delete;

 private:
  std::filesystem::path previous_;
};

// What zib printed, as far as the host reads it.
struct HostRun {
  frame::HookOutput output;
  bool stdout_held_open;  // by processes zib started, past the host's reading
};

// How the host connects its hooks' standard input, output and error: Node gives them sockets on
// POSIX systems, pipes on Windows (platform::gives_socket_streams).
constexpr platform::StandardStreams kHostStreams = platform::StandardStreams::socket_pairs;

// Runs zib as the host does, with `limits` for the writing of the payload.
HostRun run_as_the_host(const platform::Command& command, std::string_view payload,
                        platform::RunLimits limits = {},
                        frame::SourcePlace where = frame::SourcePlace::here());

// The same over pipes, as the four checks connect to zib.
HostRun run_over_pipes(const platform::Command& command, std::string_view payload,
                       frame::SourcePlace where = frame::SourcePlace::here());

// One run of the hook as the host makes it: the command and the event's bytes, of one session.
struct HostHook {
  platform::Command command;
  std::string payload;
};

HostHook host_hook(const std::filesystem::path& home, const HostEvent& event,
                   frame::SourcePlace where = frame::SourcePlace::here());

HostRun run_host_event(const std::filesystem::path& home, const HostEvent& event,
                       frame::SourcePlace where = frame::SourcePlace::here());

// A clean startup in a home of its own: what the session under test is held against.
HostRun clean_startup();

// Nothing when the host takes the answer and puts a whole auto-pick context before the model;
// otherwise the rule the answer broke, with what zib printed.
std::optional<std::string> auto_pick_context_fault(const HostRun& run);

// Where a session must get auto-pick as a clean startup does: `what` says which, and why. When the
// host takes no auto-pick context from the clean startup's answer either (`clean_startup`), that
// is startup_answer_is_what_the_host_takes's failure to report, and whether this session gets
// auto-pick cannot be told: the test is skipped.
void require_auto_pick_as_at_startup(const HostRun& run, const HostRun& clean_startup,
                                     std::string_view what,
                                     frame::SourcePlace where = frame::SourcePlace::here());

// Where auto-pick must stay out of it, on either stream: the four checks promise the rejections
// silent on auto-pick, and a mention in another spelling or letter case is one all the same.
// stdout reaches the model, as the hook's context or as plain text, and stderr the user.
void require_no_mention_of_auto_pick(const HostRun& run, std::string_view rejection,
                                     frame::SourcePlace where = frame::SourcePlace::here());

}  // namespace contract
