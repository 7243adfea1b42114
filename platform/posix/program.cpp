#include "platform/program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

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
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) {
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
  const int out = ::open(output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err =
      error_output == nullptr ? out : ::open(error_output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (input < 0 || out < 0 || err < 0) fail();
  if (::dup2(input, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) fail();
  ::execve(argv[0], argv, envp);
  fail();
  ::_exit(127);
}

ExitStatus status_of(int wait_status) {
  ExitStatus status;
  if (WIFSIGNALED(wait_status)) {
    status.kind = ExitStatus::Kind::signalled;
    status.code = WTERMSIG(wait_status);
  } else {
    status.code = WEXITSTATUS(wait_status);
  }
  return status;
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
    throw std::system_error(error, std::generic_category(), "cannot start " + arguments[0]);
  }
}

StartedProgram::~StartedProgram() {
  if (process_ < 0 || status_) return;
  kill();
  int ignored = 0;
  while (::waitpid(static_cast<pid_t>(process_), &ignored, 0) < 0 && errno == EINTR) {
  }
}

bool StartedProgram::ended() {
  if (status_) return true;
  int wait_status = 0;
  const pid_t got = ::waitpid(static_cast<pid_t>(process_), &wait_status, WNOHANG);
  if (got != static_cast<pid_t>(process_)) return false;
  status_ = status_of(wait_status);
  return true;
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
  ::kill(-static_cast<pid_t>(process_), SIGKILL);
  ::kill(static_cast<pid_t>(process_), SIGKILL);
}

void wait_for_programs(std::chrono::milliseconds at_most) {
  if (posix::wakeup_fd() < 0) {
    // poll, not <thread>: the portable build's strict POSIX headers cannot take libstdc++'s.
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

unsigned processor_count() {
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  return count < 1 ? 1 : static_cast<unsigned>(count);
}

}  // namespace platform
