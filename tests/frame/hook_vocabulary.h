// The hook's words, once: what zib prints, the session and live instance of the clear path, the
// variables that steer the hook, and the live instance's record. The frame, the contract checks
// and the reference zib take them from here, as they name the same things; the project's own
// checks of the suite keep copies of their own, so that a word changed here shows in them.
#pragma once

#include <array>
#include <string_view>

namespace vocabulary {

// The tag a clean startup's answer carries.
inline constexpr std::string_view kAutoPickTag = "<qel-live-auto-pick>";
// What a clear of a live instance's session carries instead.
inline constexpr std::string_view kReorientationTag = "<qel-driftwork-reorientation>";

// The clear path: the session the host clears, and the live instance that holds it.
inline constexpr std::string_view kClearSessionId = "00000000-0000-4000-8000-000000000000";
inline constexpr std::string_view kLiveInstanceId = "phase33-test-clear";
// The variables the clear path's command carries: the session zib serves, and its guard.
inline constexpr std::string_view kSessionIdVariable = "ZIB_SESSION_ID";
inline constexpr std::string_view kTrampolineGuardVariable = "QEL_TRAMPOLINE_GUARD";

// The product's variables: a handoff child's session takes no tag, and where zib keeps its state.
inline constexpr std::string_view kHandoffChildVariable = "ZIB_HANDOFF_CHILD";
inline constexpr std::string_view kHomeVariable = "QEL_HOME";
// Those that would change the hook's path, which a sealed run of zib removes.
inline constexpr std::array<std::string_view, 5> kPathChangingVariables{
    kHandoffChildVariable, kTrampolineGuardVariable, "ZIB_ECHO_COMMUNE", "ZIB_SKIP_RESUME",
    "CLAUDE_CODE_TEAM_NAME"};
// The agent a wrapper session runs, whose sessions take no tag either.
inline constexpr std::string_view kWrapperAgent = "mireth";

// The live instance's record: zibery/<instance id>/info.json beside an empty `ready`, its fields
// and the values that make the instance live.
namespace record {
inline constexpr std::string_view kFolder = "zibery";
inline constexpr std::string_view kFile = "info.json";
inline constexpr std::string_view kReadyFile = "ready";
inline constexpr std::string_view kInstanceId = "zib_id";
inline constexpr std::string_view kStarted = "started";
inline constexpr std::string_view kMode = "mode";
inline constexpr std::string_view kPid = "pid";
inline constexpr std::string_view kSessionId = "session_id";
inline constexpr std::string_view kState = "state";
inline constexpr std::string_view kParentPid = "parent_pid";
inline constexpr std::string_view kLive = "live";
inline constexpr std::string_view kListening = "listen";
inline constexpr std::string_view kAStartTime = "2026-05-16 00:00:00 PDT";
}  // namespace record

}  // namespace vocabulary
