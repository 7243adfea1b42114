#include "frame/zib_run.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "frame/reproduction.h"
#include "platform/environment.h"
#include "platform/interruption.h"
#include "platform/path_text.h"
#include "platform/self_path.h"
#include "platform/utf8.h"
#include "platform/words.h"

namespace frame {

namespace fs = std::filesystem;

namespace {

// --- Locating zib --------------------------------------------------------------------------------

constexpr const char* kToolPathVariable = "TEST_BIN_EXE_zib";
constexpr std::string_view kPerBinaryPrefix = "TEST_BIN_EXE_";
// Under CTest, how to name another zib: the registration knows (a CMake option, a target to build).
constexpr const char* kLocatorHelpVariable = "ZIB_CHECK_LOCATOR_HELP";

std::vector<std::string> exported_binary_names() {
  std::vector<std::string> names;
  for (const std::string& entry : platform::environment_entries()) {
    const std::string_view variable(entry);
    if (!variable.starts_with(kPerBinaryPrefix)) continue;
    const std::string_view name = variable.substr(0, variable.find('='));
    names.emplace_back(name.substr(kPerBinaryPrefix.size()));
  }
  return names;
}

std::string exported_binaries_help() {
  const std::vector<std::string> names = exported_binary_names();
  if (names.empty()) {
    return "help: set TEST_BIN_EXE_zib to the path of the zib to check (scripts/check-zib and "
           "CTest "
           "set it for you)";
  }
  std::string help = "help: the build exported TEST_BIN_EXE_<name> for these binaries:";
  for (const std::string& name : names) help += " " + name;
  return help;
}

// The build's output folder: where this program lives, or its parent when that is "deps".
// Nothing when the program cannot tell where it is: then there is no folder to look in, and
// certainly not the working directory.
std::optional<fs::path> build_output_directory() {
  const std::optional<fs::path> program = platform::executable_path();
  if (!program) return std::nullopt;
  fs::path directory = program->parent_path();
  if (directory.filename() == "deps") directory = directory.parent_path();
  return directory;
}

// Finds the zib to run: the path the build exported, or else the zib beside this program.
fs::path locate_zib(SourcePlace where) {
  fs::path candidate;
  if (const std::optional<std::string> exported = platform::get_env(kToolPathVariable)) {
    if (exported->empty()) {
      fail(
          "zib binary must be built: TEST_BIN_EXE_zib is set but empty; set it to the path of "
          "the zib to check",
          where);
    }
    candidate = platform::path_from_utf8(*exported);
  } else {
    const std::optional<fs::path> output_directory = build_output_directory();
    if (!output_directory) {
      fail(std::string(kToolPathVariable) +
               " is unset and the suite cannot tell which folder it runs from to look for zib "
               "there\n" +
               exported_binaries_help(),
           where);
    }
    candidate = *output_directory / (std::string("zib") + platform::executable_suffix());
    std::error_code error;
    if (!fs::exists(candidate, error)) {
      fail(std::string(kToolPathVariable) + " is unset and there is no zib at " +
               platform::utf8_of(candidate) + "\n" + exported_binaries_help(),
           where);
    }
  }
  std::error_code error;
  if (!fs::is_regular_file(candidate, error)) {
    fail("zib binary must be built: no regular file at " + platform::utf8_of(candidate) + "; " +
             platform::get_env(kLocatorHelpVariable)
                 .value_or("build zib there, or set TEST_BIN_EXE_zib to a built zib"),
         where);
  }
  return fs::absolute(candidate, error);
}

// The variable through which the build names a runner (an emulator, valgrind) for its target, e.g.
// TEST_TARGET_X86_64_LINUX_GNU_RUNNER for x86_64-linux-gnu; the build names it.
constexpr const char* kRunnerVariable = FRAME_RUNNER_VARIABLE;

// The words between single spaces; a doubled, leading or trailing space makes no empty word.
std::vector<std::string> split_at_spaces(std::string_view words) {
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= words.size();) {
    const std::size_t space = std::min(words.find(' ', start), words.size());
    if (space > start) parts.emplace_back(words.substr(start, space - start));
    start = space + 1;
  }
  return parts;
}

// --- Recording what ran ----------------------------------------------------------------------

// The home zib runs in: the one its command names in QEL_HOME.
fs::path home_of(const platform::Command& command) {
  for (const platform::EnvEdit& edit : command.env_edits()) {
    if (edit.name == "QEL_HOME" && edit.value) return platform::path_from_utf8(*edit.value);
  }
  return {};
}

// What ran and how it ended, for the test's entry in GoogleTest's XML and JSON reports (the
// console shows none of it): enough to rerun zib by hand, and the command that does.
void record_run(const platform::Command& command, std::string_view payload,
                const std::string& rerun, const platform::RunResult& result) {
  std::vector<std::string> words;
  for (const std::string& word : command.argv()) words.push_back(shell_word(word));
  std::vector<std::string> edits;
  for (const platform::EnvEdit& edit : edits_in_env_order(command)) {
    edits.push_back(edit.value ? edit.name + "=" + shell_word(*edit.value) : "-u " + edit.name);
  }
  testing::Test::RecordProperty("zib_command", platform::joined(words));
  testing::Test::RecordProperty("zib_environment_edits", platform::joined(edits));
  testing::Test::RecordProperty("zib_payload", std::string(payload));
  testing::Test::RecordProperty("zib_reproduce", rerun);
  testing::Test::RecordProperty("zib_exit_status",
                                result.status ? result.status->describe() : "unknown");
  testing::Test::RecordProperty("zib_stdout_bytes", std::to_string(result.out.size()));
  testing::Test::RecordProperty("zib_stderr_bytes", std::to_string(result.err.size()));
}

// --- Messages ----------------------------------------------------------------------------------

std::string join_stream_names(const std::vector<platform::OutputStream>& streams) {
  std::string names;
  for (const platform::OutputStream stream : streams) {
    if (!names.empty()) names += " and ";
    names += platform::stream_name(stream);
  }
  return names;
}

// "process 41 (helper)", "processes 41 (helper) and 42 (helper)".
std::string describe_processes(const std::vector<platform::Survivor>& processes) {
  std::string text = processes.size() == 1 ? "process " : "processes ";
  for (std::size_t i = 0; i < processes.size(); ++i) {
    if (i > 0) text += i + 1 == processes.size() ? " and " : ", ";
    text += std::to_string(processes[i].pid);
    if (!processes[i].program.empty()) text += " (" + processes[i].program + ")";
    if (!processes[i].state.empty()) text += " in state " + processes[i].state;
  }
  return text;
}

std::string describe_size(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
  if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// A text of zib's is shown whole up to this size; past it, its two ends with a line between them
// that says how much was left out.
constexpr std::size_t kShownWhole = std::size_t{64} << 10;
constexpr std::size_t kShownEnd = kShownWhole / 2;

// Moves a cut off the middle of a character, by at most the three bytes a character can span.
std::size_t back_to_character_start(std::string_view bytes, std::size_t cut) {
  for (int step = 0;
       step < 3 && cut > 0 && cut < bytes.size() && platform::is_utf8_continuation(bytes[cut]);
       ++step) {
    --cut;
  }
  return cut;
}

}  // namespace

std::vector<std::string> zib_words(SourcePlace where) {
  const fs::path zib = locate_zib(where);
  std::vector<std::string> words = split_at_spaces(platform::get_env(kRunnerVariable).value_or(""));
  words.push_back(platform::utf8_of(zib));
  return words;
}

platform::Command hook_command(const fs::path& home, SourcePlace where) {
  const std::vector<std::string> words = zib_words(where);
  platform::Command command(words.front());
  for (std::size_t i = 1; i < words.size(); ++i) command.arg(words[i]);
  command.arg("plugin-session-start");
  for (const std::string_view name : kHomeVariables) {
    command.set_env(std::string(name), platform::utf8_of(home));
  }
  for (const std::string_view name : kRemovedVariables) command.remove_env(std::string(name));
  return command;
}

platform::RunResult run_zib(const platform::Command& command, std::string_view payload,
                            const platform::RunLimits& limits) {
  // Taken before zib runs, which may change its home.
  std::error_code error;
  const std::string rerun =
      reproduction(command, payload, home_of(command), fs::current_path(error), limits);
  platform::RunResult result = platform::run(command, payload, limits);
  record_run(command, payload, rerun, result);
  if (result.end == platform::RunEnd::interrupted) throw platform::Interrupted{};
  return result;
}

HookOutput run_hook(const platform::Command& command, std::string_view payload, SourcePlace where) {
  const platform::RunLimits limits;
  platform::RunResult result = run_zib(command, payload, limits);
  if (result.end != platform::RunEnd::exited) fail_run(command, result, limits, where);
  // A run that ended by zib's exit always knows its status.
  return HookOutput{result.status.value(), std::move(result.out), std::move(result.err)};
}

void fail_run(const platform::Command& command, const platform::RunResult& result,
              const platform::RunLimits& limits, SourcePlace where) {
  std::string description = result.error.message();
  switch (result.end) {
    case platform::RunEnd::could_not_prepare:
      // The shortage is this program's own, not zib's.
      description = "the suite itself could not set up the run: " + result.error.message();
      break;
    case platform::RunEnd::could_not_start:
      // Name the program: with a runner configured it is not zib that failed to start.
      description = command.program() + ": " + result.error.message();
      break;
    case platform::RunEnd::output_held_open:
      description = join_stream_names(result.streams) + " still open " +
                    platform::duration_name(limits.output_grace) +
                    " after zib exited, held by processes it started";
      break;
    case platform::RunEnd::capture_limit_reached:
      description = join_stream_names(result.streams) + " carried more than " +
                    describe_size(limits.capture_limit) + ", the most a run keeps";
      break;
    case platform::RunEnd::left_running:
      description = describe_processes(result.survivors) + ", started by zib, still ran " +
                    platform::duration_name(limits.unkillable_grace) +
                    " after the run ended and could not be killed: " +
                    (result.error                   ? result.error.message()
                     : result.survivors.size() == 1 ? "SIGKILL did not end it"
                                                    : "SIGKILL did not end them");
      break;
    case platform::RunEnd::exited:
    case platform::RunEnd::interrupted:
    case platform::RunEnd::system_error:
      break;
  }
  fail("failed to run zib plugin-session-start: " + description, where);
}

std::string shown(std::string_view bytes) {
  if (bytes.size() <= kShownWhole) return platform::decode_utf8_lossy(bytes);
  const std::size_t head_end = back_to_character_start(bytes, kShownEnd);
  const std::size_t tail_start = back_to_character_start(bytes, bytes.size() - kShownEnd);
  return platform::decode_utf8_lossy(bytes.substr(0, head_end)) + "\n[... " +
         std::to_string(tail_start - head_end) + " bytes left out ...]\n" +
         platform::decode_utf8_lossy(bytes.substr(tail_start));
}

std::string shown_or_empty(std::string_view bytes) {
  return bytes.empty() ? std::string(kEmptyStream) : shown(bytes);
}

}  // namespace frame
