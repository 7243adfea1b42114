// The fake zibs of the checks, as one Windows program: a Windows process under wine cannot start
// the shell-script fakes. The build lays it out once per fake, as <fake>.exe, and each copy plays
// the fake its own file is named after; each does what the shell fake of the same name does.

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/command.h"
#include "platform/environment.h"
#include "platform/path_text.h"
#include "platform/run.h"
#include "platform/self_path.h"

namespace {

namespace fs = std::filesystem;

const std::string kEnvelope =
    R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"<qel-live-auto-pick>pick</qel-live-auto-pick>"}})";

void write_to(DWORD stream, std::string_view bytes) {
  const HANDLE handle = ::GetStdHandle(stream);
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      return;
    }
    bytes.remove_prefix(written);
  }
}
void out(std::string_view bytes) { write_to(STD_OUTPUT_HANDLE, bytes); }
void err(std::string_view bytes) { write_to(STD_ERROR_HANDLE, bytes); }

std::string read_input() {
  std::string input;
  char block[1 << 16];
  DWORD count = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), block, sizeof block, &count, nullptr) &&
         count != 0) {
    input.append(block, count);
  }
  return input;
}

std::string env(const char* name) { return platform::get_env(name).value_or(""); }
fs::path probe(const char* name) { return platform::path_from_utf8(env("ZIB_PROBE_DIR")) / name; }

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

[[noreturn]] void sleep_for_an_hour() {
  ::Sleep(3'600'000);
  ::ExitProcess(0);
}

// Starts this program again as the fake `name`: its handles as given (the standard ones of this
// process are inheritable, as the suite passed them), or none and detached.
DWORD start_copy(const std::string& name, std::optional<std::array<HANDLE, 3>> handles) {
  const fs::path copy =
      platform::executable_path()->parent_path() / platform::path_from_utf8(name + ".exe");
  std::wstring line = L"\"" + copy.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (handles) {
    // This process's own standard handles that the copy is not given stay out of it.
    for (const DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
      const HANDLE own = ::GetStdHandle(stream);
      if (std::find(handles->begin(), handles->end(), own) == handles->end()) {
        ::SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);
      }
    }
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = (*handles)[0];
    startup.hStdOutput = (*handles)[1];
    startup.hStdError = (*handles)[2];
  }
  const DWORD flags = handles ? 0 : DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(copy.c_str(), line.data(), nullptr, nullptr, handles.has_value(), flags,
                        nullptr, nullptr, &startup, &started)) {
    err("fake: cannot start " + name + "\n");
    ::ExitProcess(125);
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return started.dwProcessId;
}

HANDLE null_device() {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  return ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inheritable, OPEN_EXISTING, 0, nullptr);
}

DWORD parent_process_id() {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  DWORD parent = 0;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == ::GetCurrentProcessId()) parent = entry.th32ParentProcessID;
  }
  ::CloseHandle(snapshot);
  return parent;
}

// Runs `command` with `input`, passes its output on, and exits with its status.
[[noreturn]] void run_and_pass_on(const platform::Command& command, const std::string& input) {
  const platform::RunResult result = platform::run(command, input);
  out(result.out.bytes());
  err(result.err.bytes());
  ::ExitProcess(result.status ? static_cast<UINT>(result.status->code) : 125);
}

// What the suite handed over: the payload, the arguments, the environment, the home's tree and
// the live-instance files; then the reference zib answers the same input.
int record_and_run_zib(const std::vector<std::string>& arguments) {
  const std::string input = read_input();
  write_file(probe("stdin"), input);
  std::string lines;
  for (const std::string& argument : arguments) lines += argument + "\n";
  write_file(probe("args"), lines);
  lines.clear();
  for (const std::string& entry : platform::environment_entries()) lines += entry + "\n";
  write_file(probe("env"), lines);
  const fs::path home = platform::path_from_utf8(env("QEL_HOME"));
  if (fs::is_directory(home / "zibery")) {
    std::vector<std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(home / "zibery")) {
      std::string relative = platform::utf8_of(fs::relative(entry.path(), home));
      std::replace(relative.begin(), relative.end(), '\\', '/');
      tree.push_back(std::move(relative));
    }
    tree.emplace_back("zibery");
    std::sort(tree.begin(), tree.end());
    lines.clear();
    for (const std::string& path : tree) lines += path + "\n";
    write_file(probe("home-tree"), lines);
    for (const char* name : {"ready", "info.json"}) {
      fs::copy_file(home / "zibery" / "phase33-test-clear" / name, probe(name),
                    fs::copy_options::overwrite_existing);
    }
  }
  platform::Command zib(env("ZIB_PROBE_REAL"));
  for (const std::string& argument : arguments) zib.arg(argument);
  run_and_pass_on(zib, input);
}

// Tries to start a copy of itself ("sleeps") outside the job it runs in, as a zib may that means
// to outlive its run, and notes in $ZIB_PROBE_DIR/breakaway whether the job "refused" it (access
// denied), it "left the job", or it failed otherwise; then it starts the copy inside, detached. The
// copy's id goes to .../sleeper. Then the reference zib answers.
int breaks_away_from_its_job(const std::vector<std::string>& arguments) {
  const fs::path copy =
      platform::executable_path()->parent_path() / platform::path_from_utf8("sleeps.exe");
  std::wstring line = L"\"" + copy.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  DWORD sleeper = 0;
  if (::CreateProcessW(copy.c_str(), line.data(), nullptr, nullptr, FALSE,
                       DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB,
                       nullptr, nullptr, &startup, &started)) {
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    sleeper = started.dwProcessId;
    write_file(probe("breakaway"), "left the job");
  } else {
    const DWORD error = ::GetLastError();
    write_file(probe("breakaway"),
               error == ERROR_ACCESS_DENIED ? "refused" : "failed: " + std::to_string(error));
    sleeper = start_copy("sleeps", std::nullopt);
  }
  write_file(probe("sleeper"), std::to_string(sleeper));
  platform::Command zib(env("ZIB_PROBE_REAL"));
  for (const std::string& argument : arguments) zib.arg(argument);
  run_and_pass_on(zib, read_input());
}

// Plants, under the names the runner gives the files it writes and reads, what would break one
// that trusts them: with ZIB_PROBE_PLANT=outputs, in the runner's folder of consoles and reports
// beside its working folder, a folder under each next check's console name and a file of 20 MiB
// under each next report's; with ZIB_PROBE_PLANT=here, the same in its working folder under
// each check's name. Then the reference zib answers.
int plants_names_where_it_runs(const std::vector<std::string>& arguments) {
  std::vector<fs::path> names;
  if (env("ZIB_PROBE_PLANT") == "here") {
    for (const char* check :
         {"coexists_with_driftwork_reorientation_on_clear", "emits_auto_pick_on_clean_startup",
          "rejects_mireth_wrapper_agent_type", "rejects_silently_when_handoff_child"}) {
      names.emplace_back("auto_pick_integration." + std::string(check));
    }
  } else if (fs::is_directory("../outputs")) {
    for (int number = 1; number <= 10; ++number) {
      names.push_back(fs::path("../outputs") / (std::to_string(number) + "-check"));
    }
  }
  const std::string large(20 << 20, 'x');
  for (const fs::path& name : names) {
    std::error_code ignored;
    fs::create_directory(fs::path(name).concat(".console"), ignored);
    write_file(fs::path(name).concat(".report.json"), large);
  }
  platform::Command zib(env("ZIB_PROBE_REAL"));
  for (const std::string& argument : arguments) zib.arg(argument);
  run_and_pass_on(zib, read_input());
}

// A runner: marks the environment with its first argument, then runs the rest.
int runner_marks_environment(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) return 125;
  platform::Command command(arguments[1]);
  for (std::size_t i = 2; i < arguments.size(); ++i) command.arg(arguments[i]);
  command.set_env("ZIB_RUNNER_MARK", arguments[0]);
  run_and_pass_on(command, read_input());
}

int keeps_output_open_in_background() {
  const std::string held = env("ZIB_HELD_STREAMS");
  const HANDLE null = null_device();
  const HANDLE stdout_handle = held == "stderr" ? null : ::GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE stderr_handle = held == "stdout" ? null : ::GetStdHandle(STD_ERROR_HANDLE);
  const DWORD pid = start_copy("sleeps", std::array<HANDLE, 3>{null, stdout_handle, stderr_handle});
  write_file(probe("held"), std::to_string(pid) + "\n");
  out(kEnvelope + "\n");
  return 0;
}

// Two processes that leave the console and the process group and keep writing into the home.
int starts_detached_processes() {
  std::string pids;
  for (int i = 0; i < 2; ++i) pids += std::to_string(start_copy("revenant", std::nullopt)) + "\n";
  write_file(probe("detached"), pids);
  out(kEnvelope + "\n");
  return 0;
}

[[noreturn]] void revenant() {
  const fs::path home = platform::path_from_utf8(env("QEL_HOME"));
  for (;;) {
    std::error_code ignored;
    fs::create_directories(home / "zibery" / "revenant", ignored);
    ::Sleep(200);
  }
}

[[noreturn]] void writes_without_end() {
  const DWORD stream = env("ZIB_FLOODED_STREAM") == "stderr" ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
  const std::string zeros(1 << 16, '\0');
  for (;;) write_to(stream, zeros);
}

[[noreturn]] void crashes() {
  err("zib: about to fall over\n");
  // Crashes the way a faulty program does; the system reports the exception as its exit status.
  ::RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  ::ExitProcess(0);
}

// Ends the suite that runs it at once, as a kill from outside would, and hangs.
[[noreturn]] void kills_the_suite() {
  write_file(probe("pid"), std::to_string(::GetCurrentProcessId()));
  const HANDLE suite = ::OpenProcess(PROCESS_TERMINATE, FALSE, parent_process_id());
  ::TerminateProcess(suite, 9);
  sleep_for_an_hour();
}

// Each argument on a line of its own, as the system parsed the command line, in UTF-8.
int prints_arguments(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) out(argument + "\n");
  return 0;
}

// How the input arrived: the size of each read, a line each, once the start has taken
// ZIB_START_DELAY_MS milliseconds (none when unset); each read asks for ZIB_READ_SIZE bytes (64 KiB
// when unset).
int counts_input_reads() {
  ::Sleep(static_cast<DWORD>(std::stoul("0" + env("ZIB_START_DELAY_MS"))));
  const std::string size = env("ZIB_READ_SIZE");
  std::string block(size.empty() ? std::size_t{1} << 16 : std::stoul(size), '\0');
  DWORD count = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), block.data(),
                    static_cast<DWORD>(block.size()), &count, nullptr) &&
         count != 0) {
    out(std::to_string(count) + "\n");
  }
  return 0;
}

// The contract checks' zibs that start slowly, as the shell fakes of the same names: one that takes
// its input with a single read, and answers only when that read brought the whole event; one that
// reads it to the end, a byte at a time, and answers.
constexpr DWORD kSlowStart = 400;

// Whether `event` is a whole JSON object, as the host writes it: with or without its final line
// feed.
bool is_whole_event(std::string_view event) {
  while (event.ends_with('\n') || event.ends_with('\r')) event.remove_suffix(1);
  return event.starts_with('{') && event.ends_with('}');
}

int reads_once_after_a_slow_start() {
  ::Sleep(kSlowStart);
  char block[1 << 16];
  DWORD count = 0;
  if (!::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), block, sizeof block, &count, nullptr)) return 0;
  const std::string_view event(block, count);
  if (is_whole_event(event)) out(kEnvelope + "\n");
  return 0;
}

int reads_to_the_end_after_a_slow_start() {
  ::Sleep(kSlowStart);
  std::string event;
  char byte = 0;
  DWORD count = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &count, nullptr) && count != 0) {
    event += byte;
  }
  if (is_whole_event(event)) out(kEnvelope + "\n");
  return 0;
}

int prints_environment() {
  for (const std::string& entry : platform::environment_entries()) out(entry + "\n");
  return 0;
}

using Fake = std::function<int(const std::vector<std::string>&)>;

Fake prints(const std::string& stdout_bytes, const std::string& stderr_bytes = "", int status = 0) {
  return [=](const auto&) {
    out(stdout_bytes);
    err(stderr_bytes);
    return status;
  };
}

// Every fake, by name. The build lays out one copy of this program per entry, reading the names
// from here: each entry opens a line of its own with {"<name>",.
const std::map<std::string, Fake, std::less<>>& fakes() {
  static const std::map<std::string, Fake, std::less<>> table{
      {"emits-auto-pick-always", prints(kEnvelope + "\n", "auto-pick: offered\n")},
      {"crlf-envelope",
       prints(kEnvelope + "\r\n" +
              R"({"hookSpecificOutput":{"additionalContext":"qel-live-auto-pick"}})" + "\r\n")},
      {"floods-stderr-before-reading",
       [](const auto&) {
         err(std::string(1 << 20, '.'));
         read_input();
         out(kEnvelope + "\n");
         return 0;
       }},
      {"never-reads-input",
       [](const auto&) {
         ::CloseHandle(::GetStdHandle(STD_INPUT_HANDLE));
         out(kEnvelope + "\n");
         return 0;
       }},
      {"declines-with-exit-status",
       [](const auto&) {
         read_input();
         err("zib: declined: nothing to do for this session\n");
         return 3;
       }},
      {"ill-formed-utf8-on-stderr", prints("", "\xF0\x80\x80|\xED\xA0\x80|\xE2\x82", 1)},
      {"splits-a-character-across-writes",
       [](const auto&) {
         err("price: \xE2");
         ::Sleep(200);
         err("\x82\xAC\n");
         return 1;
       }},
      {"nul-byte-on-stderr", prints("", std::string("before\0after", 12), 1)},
      {"tag-apart-from-envelope",
       prints(
           std::string("<qel-live-auto-pick>pick</qel-live-auto-pick>\n") +
               R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"welcome"}})" +
               "\n",
           "zib: answered\n")},
      {"pretty-printed-envelope",
       prints("{\n  \"hookSpecificOutput\": {\n    \"hookEventName\": \"SessionStart\",\n"
              "    \"additionalContext\": \"<qel-live-auto-pick>pick</qel-live-auto-pick>\"\n  "
              "}\n}\n")},
      {"first-qualifying-line-wrong",
       prints(
           R"({"hookSpecificOutput":{"hookEventName":"Setup","additionalContext":"<qel-live-auto-pick>first</qel-live-auto-pick>"}})"
           "\r\n"
           R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"<qel-live-auto-pick>second</qel-live-auto-pick>"}})"
           "\r\n")},
      {"envelope-with-bare-tag-name",
       prints(
           R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"qel-live-auto-pick"}})"
           "\n")},
      {"mentions-auto-pick-on-stderr", prints("", "zib: auto-pick skipped for this session\n")},
      {"fails-with-a-long-diagnostic",
       [](const auto&) {
         err(read_file(probe("diagnostic")));
         return 1;
       }},
      {"answers-another-event",
       prints(
           R"({"hookSpecificOutput":{"hookEventName":"Setup","additionalContext":"<qel-live-auto-pick>pick</qel-live-auto-pick>"}})"
           "\n")},
      {"crashes", [](const auto&) -> int { crashes(); }},
      {"hangs",
       [](const auto&) -> int {
         write_file(probe("pid"), std::to_string(::GetCurrentProcessId()));
         sleep_for_an_hour();
       }},
      {"sleeps", [](const auto&) -> int { sleep_for_an_hour(); }},
      {"revenant", [](const auto&) -> int { revenant(); }},
      {"writes-without-end", [](const auto&) -> int { writes_without_end(); }},
      {"keeps-output-open-in-background",
       [](const auto&) { return keeps_output_open_in_background(); }},
      {"starts-detached-processes", [](const auto&) { return starts_detached_processes(); }},
      {"kills-the-suite", [](const auto&) -> int { kills_the_suite(); }},
      {"record-and-run-zib", record_and_run_zib},
      {"prints-arguments", prints_arguments},
      {"prints-environment", [](const auto&) { return prints_environment(); }},
      {"counts-input-reads", [](const auto&) { return counts_input_reads(); }},
      {"reads-once-after-a-slow-start",
       [](const auto&) { return reads_once_after_a_slow_start(); }},
      {"reads-to-the-end-after-a-slow-start",
       [](const auto&) { return reads_to_the_end_after_a_slow_start(); }},
      {"runner-marks-environment", runner_marks_environment},
      {"breaks-away-from-its-job", breaks_away_from_its_job},
      {"plants-names-where-it-runs", plants_names_where_it_runs},
  };
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  // A crash is reported by exit status alone, never by a dialog that waits for someone.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  try {
    const std::optional<fs::path> self = platform::executable_path();
    const std::string name = self ? platform::utf8_of(self->stem()) : "";
    const auto fake = fakes().find(name);
    if (fake == fakes().end()) {
      err("fake: no fake is named " + name + "\n");
      return 125;
    }
    std::vector<std::string> arguments = platform::program_arguments(argc, argv);
    arguments.erase(arguments.begin());
    return fake->second(arguments);
  } catch (const std::exception& failure) {
    err(std::string("fake: ") + failure.what() + "\n");
    return 125;
  }
}
