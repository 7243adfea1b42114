// A program started to run beside others on Windows: suspended, put in a job of its own and only
// then let go, so that everything it starts is in the job; its standard output goes to a file it
// inherits alone (with standard error, or another file). Asked to stop, a program of this layer
// gets its stop event set, which its interruption takes as a Ctrl-Break, so that it cleans up as
// it would at the console (another program gets the console's Ctrl-Break); killed, its whole job
// ends.

#include "platform/program.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <system_error>
#include <thread>

#include "command_line.h"
#include "error.h"
#include "interruption_event.h"
#include "platform/path_text.h"
#include "process_start.h"
#include "unique_handle.h"
#include "wide.h"

namespace platform {

namespace {

namespace fs = std::filesystem;
using windows::UniqueHandle;

// The exit code of a program the runner ends: Windows has no SIGKILL to report instead.
constexpr UINT kEndedByTheRunner = 1;
// How long an ended job gets to take its tree down.
constexpr DWORD kTimeToDie = 10'000;
// A console's mode that reads the terminal's colour sequences.
constexpr DWORD kVirtualTerminalProcessing = 0x0004;

// The members hold handles on Windows.
HANDLE handle_of(std::intptr_t value) {
  return reinterpret_cast<HANDLE>(value);  // NOLINT(performance-no-int-to-ptr)
}

[[noreturn]] void fail(const std::error_code& error, const std::string& program) {
  throw std::system_error(error, "cannot start " + program);
}

UniqueHandle inheritable_file(const fs::path& path, bool for_writing) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return UniqueHandle(::CreateFileW(path.c_str(), for_writing ? GENERIC_WRITE : GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    &inherited, for_writing ? CREATE_NEW : OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
}

UniqueHandle duplicate(HANDLE handle) {
  HANDLE copy = nullptr;
  ::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
                    DUPLICATE_SAME_ACCESS);
  return UniqueHandle(copy);
}

}  // namespace

StartedProgram::StartedProgram(const ProgramStart& start) {
  const std::string& name = start.command.program();
  std::error_code error;
  const std::optional<std::wstring> program = windows::find_program(name);
  if (!program) fail(std::make_error_code(std::errc::no_such_file_or_directory), name);
  const UniqueHandle input = inheritable_file(L"NUL", false);
  const UniqueHandle output = inheritable_file(start.output, true);
  const UniqueHandle error_output =
      start.error_output ? inheritable_file(*start.error_output, true) : duplicate(output.get());
  if (!input.valid() || !output.valid() || !error_output.valid()) fail(windows::last_error(), name);
  UniqueHandle job = windows::make_job(error);
  if (!job.valid()) fail(error, name);
  const windows::InheritedHandles inherited({input.get(), output.get(), error_output.get()});
  if (inherited.list() == nullptr) fail(windows::last_error(), name);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = output.get();
  startup.StartupInfo.hStdError = error_output.get();
  startup.lpAttributeList = inherited.list();
  std::wstring line = windows::command_line(start.command.argv());
  std::wstring environment = windows::environment_block(start.command.environment());
  // A console process group of its own: a Ctrl-C at the console is the runner's to pass on, and
  // a Ctrl-Break can be sent to it alone.
  constexpr DWORD kFlags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                           EXTENDED_STARTUPINFO_PRESENT | CREATE_NEW_PROCESS_GROUP;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, TRUE, kFlags,
                        environment.data(), start.working_directory.c_str(), &startup.StartupInfo,
                        &started)) {
    fail(windows::last_error(), name);
  }
  UniqueHandle process(started.hProcess);
  const UniqueHandle thread(started.hThread);
  if (!::AssignProcessToJobObject(job.get(), process.get()) ||
      ::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    error = windows::last_error();
    ::TerminateProcess(process.get(), kEndedByTheRunner);
    fail(error, name);
  }
  pid_ = static_cast<long>(started.dwProcessId);
  process_ = reinterpret_cast<std::intptr_t>(process.release());
  job_ = reinterpret_cast<std::intptr_t>(job.release());
}

StartedProgram::~StartedProgram() {
  if (job_ != -1) {
    if (!status_) {
      ::TerminateJobObject(handle_of(job_), kEndedByTheRunner);
      ::WaitForSingleObject(handle_of(process_), kTimeToDie);
    }
    ::CloseHandle(handle_of(job_));
  }
  if (process_ != -1) ::CloseHandle(handle_of(process_));
}

bool StartedProgram::ended() {
  if (status_) return true;
  if (::WaitForSingleObject(handle_of(process_), 0) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  ::GetExitCodeProcess(handle_of(process_), &code);
  ExitStatus status;
  // An exception's status, 0xC000xxxx, is how Windows reports what POSIX reports as a signal.
  status.kind = code >= 0xC0000000U ? ExitStatus::Kind::signalled : ExitStatus::Kind::exited;
  status.code = static_cast<int>(code);
  status_ = status;
  // What the program left running in its job goes with it.
  ::TerminateJobObject(handle_of(job_), kEndedByTheRunner);
  return true;
}

void StartedProgram::ask_to_stop() {
  if (status_) return;
  // The program's stop event where it has one (a program of this layer), which works with or
  // without a console; a console's Ctrl-Break for the others.
  const UniqueHandle stop(::OpenEventW(EVENT_MODIFY_STATE, FALSE,
                                       windows::stop_event_name(static_cast<DWORD>(pid_)).c_str()));
  if (!stop.valid() || !::SetEvent(stop.get())) {
    ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid_));
  }
}

void StartedProgram::pass_on_interruption() { ask_to_stop(); }

void StartedProgram::kill() {
  if (!status_) ::TerminateJobObject(handle_of(job_), kEndedByTheRunner);
}

// Members on POSIX, where they look at the program; Windows has nothing to look at.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
std::optional<std::string> StartedProgram::tracer() const { return std::nullopt; }

// ended() has already ended the job, which holds all it started.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
std::vector<std::string> StartedProgram::end_what_it_left(
    std::chrono::milliseconds /*grace*/) const {
  return {};
}

std::string signal_name(int signal) {
  char text[32];
  std::snprintf(text, sizeof text, "status 0x%08X", static_cast<unsigned>(signal));
  return text;
}

// A console keeps its modes per process attached to it; there is no terminal to put back.
TerminalModes::TerminalModes() = default;
TerminalModes::~TerminalModes() = default;
void TerminalModes::restore() const {}

void guard_this_process() {}

void wait_for_programs(std::chrono::milliseconds at_most) {
  ::WaitForSingleObject(windows::interruption_event(), static_cast<DWORD>(at_most.count()));
}

bool output_takes_colour() {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!::GetConsoleMode(output, &mode)) return false;
  return (mode & kVirtualTerminalProcessing) != 0 ||
         ::SetConsoleMode(output, mode | kVirtualTerminalProcessing) != 0;
}

std::optional<fs::path> find_on_path(const std::string& name) {
  const std::optional<std::wstring> found = windows::find_program(name);
  if (!found) return std::nullopt;
  return fs::path(*found);
}

void write_standard_streams_as_bytes() {
  for (FILE* stream : {stdout, stderr}) _setmode(_fileno(stream), _O_BINARY);
}

unsigned processor_count() {
  const unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : count;
}

}  // namespace platform
