#include "platform/program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "fast_paths.h"
#include "signals.h"
#include "unique_fd.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// In the child, between fork and exec: async-signal-safe calls alone. Reports errno on `report`.
[[noreturn]] void become_program(const char* directory, const char* output,
                                 const char* error_output, char* const* argv, char* const* envp,
                                 int report) {
  auto fail = [report]() {
    const int error = errno;
    [[maybe_unused]] const ssize_t ignored = ::write(report, &error, sizeof error);
    ::_exit(127);
  };
  ::setpgid(0, 0);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGXFSZ}) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::chdir(directory) != 0) fail();
  const int input = ::open("/dev/null", O_RDONLY);
  const int out = ::open(output, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  const int err = error_output == nullptr
                      ? out
                      : ::open(error_output, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (input < 0 || out < 0 || err < 0) fail();
  if (::dup2(input, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) fail();
  ::execve(argv[0], argv, envp);
  fail();
  ::_exit(127);
}

// The programs started here that have not been reaped: what lies under them is theirs.
std::vector<pid_t>& live_programs() {
  static std::vector<pid_t> programs;
  return programs;
}

void forget_program(pid_t pid) { std::erase(live_programs(), pid); }

std::string described(pid_t pid) {
  return std::to_string(pid) + " (" + posix::fast::program_name(pid) + ")";
}

}  // namespace

StartedProgram::StartedProgram(const ProgramStart& start) {
  (void)posix::prepare_for_children();
  std::vector<std::string> arguments = start.command.argv();
  std::vector<std::string> entries = start.command.environment();
  std::vector<char*> argv = pointers_to(arguments);
  std::vector<char*> envp = pointers_to(entries);
  const std::string directory = start.working_directory.string();
  const std::string output = start.output.string();
  const std::string error_output = start.error_output ? start.error_output->string() : "";
  int report[2];
  if (::pipe(report) != 0 || ::fcntl(report[0], F_SETFD, FD_CLOEXEC) != 0 ||
      ::fcntl(report[1], F_SETFD, FD_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot start " + arguments[0]);
  }
  const posix::UniqueFd report_read(report[0]);
  posix::UniqueFd report_write(report[1]);
  const pid_t pid = ::fork();
  if (pid < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot start " + arguments[0]);
  }
  if (pid == 0) {
    become_program(directory.c_str(), output.c_str(),
                   start.error_output ? error_output.c_str() : nullptr, argv.data(), envp.data(),
                   report[1]);
  }
  // Set from here too, so that a signal passed on at once finds the group.
  ::setpgid(pid, pid);
  process_ = pid;
  pid_ = pid;
  live_programs().push_back(pid);
  report_write.reset();
  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report_read.get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got == sizeof error) {
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    process_ = -1;
    forget_program(pid);
    throw std::system_error(error, std::generic_category(), "cannot start " + arguments[0]);
  }
}

StartedProgram::~StartedProgram() {
  if (process_ < 0 || status_) return;
  kill();
  int ignored = 0;
  while (::waitpid(static_cast<pid_t>(process_), &ignored, 0) < 0 && errno == EINTR) {
  }
  forget_program(static_cast<pid_t>(process_));
}

bool StartedProgram::ended() {
  if (status_) return true;
  const auto pid = static_cast<pid_t>(process_);
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WNOHANG) != 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (info.si_pid != pid) return false;
    if (info.si_code == CLD_STOPPED) {
      // Stopped by what it runs, or by anyone: a check program held still never ends.
      stops_.push_back(info.si_status);
      ::kill(pid, SIGCONT);
      continue;
    }
    if (info.si_code != CLD_EXITED && info.si_code != CLD_KILLED && info.si_code != CLD_DUMPED) {
      continue;  // resumed
    }
    // waitid has reaped it.
    forget_program(pid);
    ExitStatus status;
    status.kind =
        info.si_code == CLD_EXITED ? ExitStatus::Kind::exited : ExitStatus::Kind::signalled;
    status.code = info.si_status;
    status_ = status;
    return true;
  }
}

std::optional<std::string> StartedProgram::tracer() const {
  if (status_) return std::nullopt;
  const std::optional<pid_t> tracer = posix::fast::tracer_of(static_cast<pid_t>(process_));
  if (!tracer) return std::nullopt;
  return described(*tracer);
}

std::vector<std::string> StartedProgram::end_what_it_left(std::chrono::milliseconds grace) const {
  std::vector<std::string> found;
  std::vector<pid_t> in_cgroups;
  for (const std::string& cgroup :
       posix::fast::end_run_cgroups_of(static_cast<pid_t>(pid_), in_cgroups)) {
    found.push_back(cgroup + " (a run cgroup that would not go)");
  }
  for (const pid_t each : in_cgroups) found.push_back(described(each) + " (in its run cgroup)");
  // Its orphans came to this process, which is a subreaper; they lie under no program still
  // running. Asked first, killed at the grace's end; each reaped.
  const auto deadline = std::chrono::steady_clock::now() + grace;
  bool asked = false;
  for (;;) {
    const std::optional<std::vector<posix::fast::Descendant>> left =
        posix::fast::descendants_outside(live_programs());
    if (!left) break;
    bool alive = false;
    for (const posix::fast::Descendant& each : *left) {
      if (each.state == 'Z' || each.state == 'X') {
        int ignored = 0;
        if (each.parent == ::getpid()) ::waitpid(each.pid, &ignored, WNOHANG);
        continue;
      }
      alive = true;
      if (!asked) {
        found.push_back(described(each.pid) + " " + posix::fast::process_state(each.pid));
        ::kill(each.pid, SIGCONT);
        ::kill(each.pid, SIGTERM);
      } else if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(each.pid, SIGKILL);
      }
    }
    asked = true;
    if (!alive) break;
    ::poll(nullptr, 0, 20);
  }
  return found;
}

std::string signal_name(int signal) {
  // The signals that end or stop a process by default; their numbers differ between systems.
  const std::pair<int, const char*> names[] = {
      {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
      {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
      {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"}, {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"},
      {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"}, {SIGSTOP, "SIGSTOP"},
      {SIGTSTP, "SIGTSTP"}, {SIGTTIN, "SIGTTIN"}, {SIGTTOU, "SIGTTOU"}, {SIGXCPU, "SIGXCPU"},
      {SIGXFSZ, "SIGXFSZ"}, {SIGSYS, "SIGSYS"}};
  for (const auto& [number, name] : names) {
    if (number == signal) return name;
  }
  return "signal " + std::to_string(signal);
}

void StartedProgram::ask_to_stop() {
  if (!status_) ::kill(static_cast<pid_t>(process_), SIGTERM);
}

void StartedProgram::pass_on_interruption() {
  const int signal = posix::pending_interruption_signal();
  if (!status_) ::kill(static_cast<pid_t>(process_), signal != 0 ? signal : SIGTERM);
}

void StartedProgram::kill() {
  if (status_) return;
  // A tracer hears of the program's end before this process does, and a tracer that never waits
  // would keep it from this process for good: it goes too.
  if (const std::optional<pid_t> tracer = posix::fast::tracer_of(static_cast<pid_t>(process_));
      tracer && *tracer != ::getpid()) {
    ::kill(*tracer, SIGKILL);
  }
  ::kill(-static_cast<pid_t>(process_), SIGKILL);
  ::kill(static_cast<pid_t>(process_), SIGKILL);
}

TerminalModes::TerminalModes() {
  const int terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (terminal < 0) return;
  termios modes{};
  if (::tcgetattr(terminal, &modes) != 0) {
    ::close(terminal);
    return;
  }
  terminal_ = terminal;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&modes);
  modes_.assign(bytes, bytes + sizeof modes);
}

TerminalModes::~TerminalModes() {
  if (terminal_ >= 0) ::close(static_cast<int>(terminal_));
}

void TerminalModes::restore() const {
  if (terminal_ < 0) return;
  const int terminal = static_cast<int>(terminal_);
  if (::tcgetpgrp(terminal) != ::getpgrp()) return;
  termios saved{};
  std::memcpy(&saved, modes_.data(), sizeof saved);
  ::tcsetattr(terminal, TCSANOW, &saved);
}

void guard_this_process() {
  posix::fast::make_undumpable();
  std::signal(SIGXFSZ, SIG_IGN);
}

void wait_for_programs(std::chrono::milliseconds at_most) {
  if (posix::wakeup_fd() < 0) {
    ::poll(nullptr, 0, static_cast<int>(at_most.count()));
    return;
  }
  posix::wait_for_wakeup(static_cast<int>(at_most.count()));
}

bool output_takes_colour() {
  const char* term = std::getenv("TERM");
  return ::isatty(1) == 1 && (term == nullptr || std::string(term) != "dumb");
}

std::optional<fs::path> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  // As a shell reads an unset PATH: the system's default folders.
  const std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t from = 0;
  while (from <= folders.size()) {
    const std::size_t colon = std::min(folders.find(':', from), folders.size());
    const std::string folder = folders.substr(from, colon - from);
    const fs::path candidate = (folder.empty() ? fs::path(".") : fs::path(folder)) / name;
    struct stat status {};
    if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return fs::absolute(candidate);
    }
    from = colon + 1;
  }
  return std::nullopt;
}

void write_standard_streams_as_bytes() {}

// <thread>'s count would do, but its header does not build under strict POSIX (the posix build).
unsigned processor_count() {
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

}  // namespace platform
