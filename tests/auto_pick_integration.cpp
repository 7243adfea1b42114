// Integration suite for the auto-pick feature of `zib plugin-session-start`, the SessionStart hook
// that the agent host runs when a session starts or is cleared.
//
// Every test runs the built zib as a child process in a sealed temporary home, feeds it one JSON
// event on standard input and checks what it prints. A broken expectation ends the test at once
// with a message that names it; whatever the test set up is torn down on every path.

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/command.h"
#include "platform/environment.h"
#include "platform/interruption.h"
#include "platform/run.h"
#include "platform/self_path.h"
#include "platform/temp_home.h"
#include "platform/utf8.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------------------------

// A place in this file, for reporting. Built on the compiler builtins behind std::source_location,
// whose libstdc++ header the machine's clang tooling cannot parse.
struct SourcePlace {
  const char* file;
  int line;

  static constexpr SourcePlace here(const char* file = __builtin_FILE(),
                                    int line = __builtin_LINE()) {
    return {file, line};
  }
};

// A failed check, carried from wherever it was found to the edge of the test that reports it.
struct TestFailure {
  std::string message;
  SourcePlace where;
};

// Ends the current test with `message`, reported at the caller's file and line.
[[noreturn]] void fail(std::string message, SourcePlace where = SourcePlace::here()) {
  throw TestFailure{std::move(message), where};
}

std::string describe_os_error(int error) { return std::generic_category().message(error); }

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// ---------------------------------------------------------------------------------------------
// Isolation: the lock, the temporary home and the QEL_HOME override every test stands in
// ---------------------------------------------------------------------------------------------

// Tests edit the process environment, so they hold this lock from first step to last and run one
// at a time whatever the harness does. A test that fails while holding it marks it poisoned; the
// mark is kept for the record and never stops a later test. Built on an atomic flag, which every
// C++ library initialises at compile time (a std::mutex of MinGW's does not), so the lock exists
// before anything runs and nothing has to destroy it.
class EnvLock {
 public:
  void acquire() {
    while (held_.test_and_set(std::memory_order_acquire))
      held_.wait(true, std::memory_order_relaxed);
  }

  void release(bool failing) {
    if (failing) poisoned_ = true;
    held_.clear(std::memory_order_release);
    held_.notify_one();
  }

  [[nodiscard]] bool poisoned() const { return poisoned_; }

 private:
  std::atomic_flag held_;
  bool poisoned_ = false;
};

constinit EnvLock env_lock;

class EnvLockGuard {
 public:
  EnvLockGuard() : exceptions_at_entry_(std::uncaught_exceptions()) { env_lock.acquire(); }
  ~EnvLockGuard() { env_lock.release(test_is_failing()); }
  EnvLockGuard(const EnvLockGuard&) = delete;
  EnvLockGuard& operator=(const EnvLockGuard&) = delete;

 private:
  [[nodiscard]] bool test_is_failing() const {
    return std::uncaught_exceptions() > exceptions_at_entry_ || testing::Test::HasFailure();
  }

  int exceptions_at_entry_;
};

constexpr const char* kHomePrefix = "auto-pick-home-";

// A fresh, private directory under the system's temporary directory (TMPDIR honoured), removed
// with everything in it when the test ends, or by a later run of the suite when this one was
// killed before it could. A failed removal does not change the test's verdict.
class TempHome {
 public:
  TempHome() : home_(create()) {}
  ~TempHome() {
    if (!home_.remove()) {
      std::cerr << "auto_pick_integration: the temporary home " << path().string()
                << " could not be removed fully; the next run of the suite tries again\n";
    }
  }

  [[nodiscard]] const fs::path& path() const { return home_.path(); }

 private:
  static platform::TempHome create() {
    try {
      return platform::TempHome(kHomePrefix);
    } catch (const std::system_error& error) {
      fail(error.what());
    }
  }

  platform::TempHome home_;
};

void set_env_or_fail(const std::string& name, const std::string& value) {
  if (const std::error_code error = platform::set_env(name, value)) {
    fail("failed to set " + name + " to " + value + ": " + error.message());
  }
}

// Points QEL_HOME of the suite's own process at the temporary home for as long as it lives, then
// puts back the previous value byte for byte, or removes the variable if it had none.
class HomeOverride {
 public:
  explicit HomeOverride(const fs::path& home) : previous_(platform::get_env("QEL_HOME")) {
    set_env_or_fail("QEL_HOME", home.string());
  }
  ~HomeOverride() {
    // Restoring a value that was in the environment already, under a fixed valid name, cannot be
    // refused; there is nothing useful to do from a destructor if it were.
    if (previous_) {
      (void)platform::set_env("QEL_HOME", *previous_);
    } else {
      (void)platform::unset_env("QEL_HOME");
    }
  }
  HomeOverride(const HomeOverride&) = delete;
  HomeOverride& operator=(const HomeOverride&) = delete;

 private:
  std::optional<std::string> previous_;
};

// What every test stands in. Members are set up in declaration order and torn down in reverse, so
// QEL_HOME is restored and the home removed before the lock is released, on success and failure.
class TestIsolation {
 public:
  [[nodiscard]] const fs::path& home() const { return home_.path(); }

 private:
  EnvLockGuard lock_;
  TempHome home_;
  HomeOverride override_{home_.path()};
};

// ---------------------------------------------------------------------------------------------
// The tool under test: markers, payloads, locating and running zib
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

constexpr const char* kToolPathVariable = "TEST_BIN_EXE_zib";
constexpr std::string_view kPerBinaryPrefix = "TEST_BIN_EXE_";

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

// The build's output folder: where the suite itself lives, or its parent when that is "deps".
// Nothing when the suite cannot tell where it is: then there is no folder to look in, and
// certainly not the working directory.
std::optional<fs::path> build_output_directory() {
  const std::optional<fs::path> suite = platform::executable_path();
  if (!suite) return std::nullopt;
  fs::path directory = suite->parent_path();
  if (directory.filename() == "deps") directory = directory.parent_path();
  return directory;
}

// Finds the zib to run: the path the build exported, or else the zib beside the suite.
fs::path locate_zib() {
  fs::path candidate;
  if (const std::optional<std::string> exported = platform::get_env(kToolPathVariable)) {
    if (exported->empty()) {
      fail(
          "zib binary must be built: TEST_BIN_EXE_zib is set but empty; set it to the path of "
          "the zib to check");
    }
    candidate = *exported;
  } else {
    const std::optional<fs::path> output_directory = build_output_directory();
    if (!output_directory) {
      fail(std::string(kToolPathVariable) +
           " is unset and the suite cannot tell which folder it runs from to look for zib there\n" +
           exported_binaries_help());
    }
    candidate = *output_directory / (std::string("zib") + platform::executable_suffix());
    std::error_code error;
    if (!fs::exists(candidate, error)) {
      fail(std::string(kToolPathVariable) + " is unset and there is no zib at " +
           candidate.string() + "\n" + exported_binaries_help());
    }
  }
  std::error_code error;
  if (!fs::is_regular_file(candidate, error)) {
    fail("zib binary must be built: no regular file at " + candidate.string() +
         "; build zib there, or set TEST_BIN_EXE_zib to a built zib");
  }
  return fs::absolute(candidate, error);
}

// The variable through which the build names a runner (an emulator, valgrind) for its target, e.g.
// TEST_TARGET_X86_64_LINUX_GNU_RUNNER for x86_64-linux-gnu.
std::string runner_variable() {
  std::string name = "TEST_TARGET_";
  for (const char c : std::string_view(SUITE_TARGET_TRIPLE)) {
    const bool alphanumeric =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    name += alphanumeric ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : '_';
  }
  return name + "_RUNNER";
}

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

// `zib plugin-session-start`, sealed in `home`: every home variable names it, and the variables
// that would change the hook's path are removed.
platform::Command hook_command(const fs::path& home) {
  const fs::path zib = locate_zib();
  std::vector<std::string> words =
      split_at_spaces(platform::get_env(runner_variable()).value_or(""));
  words.push_back(zib.string());
  platform::Command command(words.front());
  for (std::size_t i = 1; i < words.size(); ++i) command.arg(words[i]);
  command.arg("plugin-session-start");
  for (const char* name : {"QEL_HOME", "HOME", "USERPROFILE"}) command.set_env(name, home.string());
  for (const char* name : {"ZIB_HANDOFF_CHILD", "QEL_TRAMPOLINE_GUARD", "ZIB_ECHO_COMMUNE",
                           "ZIB_SKIP_RESUME", "CLAUDE_CODE_TEAM_NAME"}) {
    command.remove_env(name);
  }
  return command;
}

// --- Running zib ---------------------------------------------------------------------------------

// What one run of zib left: how it ended and the bytes of both streams. Verdicts are taken on
// the bytes: every marker is ASCII, and the lossy reading of UTF-8 never creates, removes or moves
// an ASCII byte, so they are the verdicts on the text. Only what a message shows is decoded.
struct HookOutput {
  platform::ExitStatus status;
  platform::Capture out;
  platform::Capture err;
};

[[noreturn]] void fail_to_run(const std::string& description,
                              SourcePlace where = SourcePlace::here()) {
  fail("failed to run zib plugin-session-start: " + description, where);
}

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
  }
  return text;
}

std::string describe_size(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
  if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// A word as a POSIX shell would need it quoted to read it back as one word.
std::string shell_quoted(const std::string& word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("@%+=:,./_-").find(c) != std::string_view::npos;
  });
  if (plain) return word;
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string joined(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
  return line;
}

// What ran and how it ended, for the test's entry in GoogleTest's XML and JSON reports (the
// console shows none of it): enough to rerun zib by hand.
void record_run(const platform::Command& command, std::string_view payload,
                const platform::RunResult& result) {
  std::vector<std::string> words;
  for (const std::string& word : command.argv()) words.push_back(shell_quoted(word));
  std::vector<std::string> edits;
  for (const platform::EnvEdit& edit : command.env_edits()) {
    edits.push_back(edit.value ? edit.name + "=" + shell_quoted(*edit.value) : "-u " + edit.name);
  }
  testing::Test::RecordProperty("zib_command", joined(words));
  testing::Test::RecordProperty("zib_environment_edits", joined(edits));
  testing::Test::RecordProperty("zib_payload", std::string(payload));
  testing::Test::RecordProperty("zib_exit_status",
                                result.status_known ? result.status.describe() : "unknown");
  testing::Test::RecordProperty("zib_stdout_bytes", std::to_string(result.out.size()));
  testing::Test::RecordProperty("zib_stderr_bytes", std::to_string(result.err.size()));
}

// Runs the command with `payload` on its standard input and captures both output streams.
// Callers pass the command as a temporary, so that it is gone before any scenario looks at the
// output. Whatever zib started is gone too, however the run ended.
HookOutput run_hook(const platform::Command& command, std::string_view payload) {
  platform::RunResult result = platform::run(command, payload);
  record_run(command, payload, result);
  switch (result.end) {
    case platform::RunEnd::exited:
      return HookOutput{result.status, std::move(result.out), std::move(result.err)};
    case platform::RunEnd::interrupted:
      throw platform::Interrupted{};
    case platform::RunEnd::could_not_prepare:
      // The suite's own shortage, not zib's.
      fail_to_run("the suite itself could not set up the run: " + result.error.message());
    case platform::RunEnd::could_not_start:
      // Name the program: with a runner configured it is not zib that failed to start.
      fail_to_run(command.program() + ": " + result.error.message());
    case platform::RunEnd::output_held_open:
      fail_to_run(join_stream_names(result.streams) + " still open " +
                  std::to_string(platform::kOutputGraceAfterExit.count()) +
                  " s after zib exited, held by processes it started");
    case platform::RunEnd::capture_limit_reached:
      fail_to_run(join_stream_names(result.streams) + " carried more than " +
                  describe_size(platform::kDefaultCaptureLimit) + ", the most a run keeps");
    case platform::RunEnd::left_running:
      fail_to_run(describe_processes(result.survivors) + ", started by zib, still ran " +
                  std::to_string(platform::kUnkillableGrace.count()) +
                  " s after the run ended and could not be killed: " + result.error.message());
    case platform::RunEnd::system_error:
      break;
  }
  fail_to_run(result.error.message());
}

// --- Showing zib's output in messages ------------------------------------------------------------

// A text of zib's is shown whole up to this size; past it, its two ends with a line between them
// that says how much was left out, so that a flood neither exhausts memory nor drowns the log.
constexpr std::size_t kShownWhole = std::size_t{64} << 10;
constexpr std::size_t kShownEnd = kShownWhole / 2;

bool is_utf8_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Moves a cut off the middle of a character, by at most the three bytes a character can span.
std::size_t back_to_character_start(std::string_view bytes, std::size_t cut) {
  for (int step = 0; step < 3 && cut > 0 && cut < bytes.size() && is_utf8_continuation(bytes[cut]);
       ++step) {
    --cut;
  }
  return cut;
}

// `bytes` as a message shows them: decoded, and cut down when large.
std::string shown(std::string_view bytes) {
  if (bytes.size() <= kShownWhole) return platform::decode_utf8_lossy(bytes);
  const std::size_t head_end = back_to_character_start(bytes, kShownEnd);
  const std::size_t tail_start = back_to_character_start(bytes, bytes.size() - kShownEnd);
  return platform::decode_utf8_lossy(bytes.substr(0, head_end)) + "\n[... " +
         std::to_string(tail_start - head_end) + " bytes left out ...]\n" +
         platform::decode_utf8_lossy(bytes.substr(tail_start));
}

// ---------------------------------------------------------------------------------------------
// Live-instance fixture
// ---------------------------------------------------------------------------------------------

// What the fixture writes is readable by zib whatever the umask the suite was started with.
constexpr fs::perms kFixtureDirectoryMode = fs::perms::owner_all | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec;
constexpr fs::perms kFixtureFileMode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

void set_mode(const fs::path& path, fs::perms mode) {
  std::error_code error;
  fs::permissions(path, mode, error);
  if (error) fail("failed to set the permissions of " + path.string() + ": " + error.message());
}

// Creates `path` and every missing parent below `home`; folders that exist already are accepted.
void create_directories_in(const fs::path& home, const fs::path& relative) {
  fs::path path = home;
  for (const fs::path& part : relative) {
    path /= part;
    std::error_code error;
    if (fs::create_directory(path, error)) set_mode(path, kFixtureDirectoryMode);
    if (error) fail("failed to create " + path.string() + ": " + error.message());
  }
}

// Writes `bytes` to `path` directly (created or truncated), never through a temporary file.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file.flush()) fail("failed to write " + path.string() + ": " + describe_os_error(errno));
  set_mode(path, kFixtureFileMode);
}

// Plants a live, ready instance of zib in `home`: zibery/<instance_id>/ready (empty, written first)
// and zibery/<instance_id>/info.json, whose process ids are the suite's own, alive for the run.
void write_live_instance(const fs::path& home, std::string_view instance_id,
                         std::string_view session_id) {
  const fs::path instance = fs::path("zibery") / instance_id;
  create_directories_in(home, instance);
  const fs::path directory = home / instance;
  write_file(directory / "ready", "");

  const auto parent_pid = static_cast<std::uint32_t>(platform::process_id());
  nlohmann::ordered_json record;
  record["zib_id"] = instance_id;
  record["started"] = "2026-05-16 00:00:00 PDT";
  record["mode"] = "listen";
  record["pid"] = static_cast<std::uint32_t>(platform::process_id());
  record["session_id"] = session_id;
  record["state"] = "live";
  record["parent_pid"] = parent_pid;
  std::string serialised;
  try {
    serialised = record.dump();
  } catch (const nlohmann::json::exception& e) {
    fail(std::string("failed to serialise the live-instance record: ") + e.what());
  }
  write_file(directory / "info.json", serialised);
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
    fail(std::string(messages.tag_on_stdout) + shown(output.out.bytes()), where);
  }
  if (contains(output.err.bytes(), kAutoPickMention)) {
    fail(std::string(messages.mention_on_stderr) + shown(output.err.bytes()), where);
  }
}

// ---------------------------------------------------------------------------------------------
// The tests
// ---------------------------------------------------------------------------------------------

// One entry of the test table; `declared_at` is where the test's name stands in this file.
struct TestCase {
  const char* name;
  void (*body)();
  SourcePlace declared_at;

  consteval TestCase(const char* test_name, SourcePlace where, void (*test_body)())
      : name(test_name), body(test_body), declared_at(where) {}
};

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
        fail(
            "expected stdout to contain a hookSpecificOutput line with <qel-live-auto-pick>; got "
            "stdout:\n" +
            shown(out) + "\nstderr:\n" + shown(err));
      }
      if (!contains(*envelope, kSessionStartMarker)) {
        fail("envelope must carry SessionStart hookEventName; got: " + shown(*envelope));
      }
      if (!contains(*envelope, kAutoPickTag)) {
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
constexpr bool in_name_order(const std::array<const TestCase*, 4>& table) {
  for (std::size_t i = 1; i < table.size(); ++i) {
    if (std::string_view(table[i - 1]->name) >= std::string_view(table[i]->name)) return false;
  }
  return true;
}
static_assert(in_name_order(kTestTable), "the test table is kept in name order");

constexpr const char* kTestSuiteName = "auto_pick_integration";

// Runs one table entry; a failure thrown from any depth has already been torn down by the time it
// arrives here, and is reported verbatim at the place of the failed check. An interruption (Ctrl-C,
// a cancelled job) unwinds the test the same way, and then ends the suite by its signal.
class TableTest : public testing::Test {
 public:
  explicit TableTest(void (*body)()) : body_(body) {}

  void TestBody() override {
    {
      const platform::InterruptibleScope interruptible;
      run_body();
    }
    platform::end_by_pending_interruption();
  }

 private:
  void run_body() {
    try {
      body_();
    } catch (const platform::Interrupted&) {
      // Torn down already; the caller of TestBody ends the process.
    } catch (const TestFailure& failure) {
      // Streamed rather than passed as a C string, so that a NUL byte from the tool's output
      // does not cut the message short.
      GTEST_MESSAGE_AT_(failure.where.file, failure.where.line, "",
                        testing::TestPartResult::kFatalFailure)
          << failure.message;
    }
  }

  void (*body_)();
};

void register_test_table() {
  for (const TestCase* test : kTestTable) {
    testing::RegisterTest(kTestSuiteName, test->name, nullptr, nullptr, test->declared_at.file,
                          test->declared_at.line,
                          [body = test->body]() -> testing::Test* { return new TableTest(body); });
  }
}

// GoogleTest takes the arguments it knows out of argv; whatever else is left (but its own --help,
// which it answers) is an argument nobody knows.
std::optional<std::string_view> first_unknown_argument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) != "--help") return argv[i];
  }
  return std::nullopt;
}

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 101;

}  // namespace

int main(int argc, char** argv) {
  platform::remember_argv0(argv[0]);
  platform::handle_interruptions();
  testing::InitGoogleTest(&argc, argv);
  if (const std::optional<std::string_view> unknown = first_unknown_argument(argc, argv)) {
    std::cerr << kTestSuiteName << ": unknown argument: " << *unknown << " (see --help)\n";
    return kExitFailure;
  }
  // Homes that runs killed outright (SIGKILL, a CTest timeout) could not remove themselves.
  platform::sweep_abandoned_homes(kHomePrefix);
  register_test_table();
  return RUN_ALL_TESTS() == 0 ? kExitSuccess : kExitFailure;
}
