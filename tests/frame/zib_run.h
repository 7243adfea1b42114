// The tool under test: locating the zib to check, the sealed command that runs its SessionStart
// hook, running it with one event on its standard input, and showing what it printed.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "frame/failure.h"
#include "frame/hook_vocabulary.h"
#include "platform/capture.h"
#include "platform/command.h"
#include "platform/run.h"

namespace frame {

// The variables hook_command sets to the home.
inline constexpr std::array<std::string_view, 3> kHomeVariables{vocabulary::kHomeVariable, "HOME",
                                                                "USERPROFILE"};
// The variables hook_command removes: those that would change the hook's path, and `_`, where a
// shell leaves the path of the command it ran (.../auto_pick_integration), a name zib may log.
inline constexpr std::array<std::string_view, 6> kRemovedVariables{
    vocabulary::kPathChangingVariables[0], vocabulary::kPathChangingVariables[1],
    vocabulary::kPathChangingVariables[2], vocabulary::kPathChangingVariables[3],
    vocabulary::kPathChangingVariables[4], "_"};
static_assert(vocabulary::kPathChangingVariables.size() == kRemovedVariables.size() - 1,
              "every variable that changes the hook's path is removed, and `_`");

// The words that start zib: the build's runner for its target, if any, then the zib the build
// exported in TEST_BIN_EXE_zib, or else the one beside this program. Fails the test at `where`
// when there is no zib to run.
std::vector<std::string> zib_words(SourcePlace where = SourcePlace::here());

// `zib plugin-session-start`, started by zib_words and sealed in `home`: every home variable names
// it, and every variable of kRemovedVariables is removed.
platform::Command hook_command(const std::filesystem::path& home,
                               SourcePlace where = SourcePlace::here());

// What one run of zib left: how it ended and the bytes of both streams. Verdicts are taken on
// the bytes: every marker is ASCII, and the lossy reading of UTF-8 never creates, removes or
// moves an ASCII byte, so they are the verdicts on the text. Only what a message shows is decoded.
struct HookOutput {
  platform::ExitStatus status;
  platform::Capture out;
  platform::Capture err;
};

// Runs the command with `payload` on its standard input and records what ran in the test's
// report. Whatever zib started is gone when it returns, however the run ended; the run's end is
// the caller's to judge. An interruption (Ctrl-C, a cancelled job) unwinds the test.
platform::RunResult run_zib(const platform::Command& command, std::string_view payload,
                            const platform::RunLimits& limits = {});

// run_zib for a run that must end by zib's exit with both streams closed: any other end fails the
// test, at `where`. Callers pass the command as a temporary, so that it is gone before any check
// looks at the output.
HookOutput run_hook(const platform::Command& command, std::string_view payload,
                    SourcePlace where = SourcePlace::here());

// How a run that did not end by zib's exit fails the test; `limits`, the run's own, are the ones
// the message names.
[[noreturn]] void fail_run(const platform::Command& command, const platform::RunResult& result,
                           const platform::RunLimits& limits, SourcePlace where);

// `bytes` as a message shows them: decoded, and cut down to their two ends when large, so that a
// flood neither exhausts memory nor drowns the log.
std::string shown(std::string_view bytes);

inline constexpr std::string_view kEmptyStream = "(empty)";

// shown, with no bytes at all read as "(empty)": where a message ends with a stream, an empty one
// would otherwise look like a message cut short.
std::string shown_or_empty(std::string_view bytes);

}  // namespace frame
