#include "platform/program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "fast_paths.h"
#include "pid_namespace.h"
#include "signals.h"
#include "unique_fd.h"

namespace platform {

// What this process knows of a program kept in a namespace of its own, as its keeper told it.
struct KeptProgram {
  ~KeptProgram();
  KeptProgram() = default;
  KeptProgram(const KeptProgram&) = delete;
  KeptProgram& operator=(const KeptProgram&) = delete;

  unsigned slot = 0;  // its process ids' place, which no other program kept at once has
  posix::Keeper keeper;
  std::string unread;               // the start of a telling whose end has not come
  std::optional<ExitStatus> ended;  // how the program ended
  std::optional<std::chrono::steady_clock::time_point> ended_at;
  std::optional<std::chrono::steady_clock::time_point> killed_at;  // when this process killed it
  std::vector<std::string> left;  // what was still in the namespace then, which went with it
  bool namespace_held = false;    // the keeper could not end: a process in it would not die
};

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

// The slots of the programs kept now.
std::vector<unsigned>& slots_in_use() {
  static std::vector<unsigned> slots;
  return slots;
}

unsigned free_slot() {
  unsigned slot = 0;
  while (std::find(slots_in_use().begin(), slots_in_use().end(), slot) != slots_in_use().end())
    ++slot;
  return slot;
}

// A process that the kernel cannot make end holds the namespace's end, and so the keeper's; the
// program's end is not to wait for it longer than this.
constexpr std::chrono::seconds kNamespaceEndGrace{3};

// A stop more: a run of the same signal counts up, and a zib that stops its program without end
// fills no memory.
void note_stop(std::vector<ProgramStop>& stops, int signal) {
  constexpr std::size_t kMostKept = 64;
  if (!stops.empty() && stops.back().signal == signal) {
    ++stops.back().times;
    return;
  }
  if (stops.size() < kMostKept) {
    stops.push_back({signal, 1});
    return;
  }
  const auto same = std::find_if(stops.begin(), stops.end(), [signal](const ProgramStop& stop) {
    return stop.signal == signal;
  });
  ++(same != stops.end() ? *same : stops.back()).times;
}

void take_telling(KeptProgram& kept, const std::string& line, std::vector<ProgramStop>& stops) {
  const std::size_t space = line.find(' ');
  const std::string word = line.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  if (word == "stopped") {
    note_stop(stops, std::atoi(rest.c_str()));
  } else if (word == "exited" || word == "killed") {
    ExitStatus status;
    status.kind = word == "exited" ? ExitStatus::Kind::exited : ExitStatus::Kind::signalled;
    status.code = std::atoi(rest.c_str());
    kept.ended = status;
    kept.ended_at = std::chrono::steady_clock::now();
  } else if (word == "left") {
    kept.left.push_back(rest + ", as its pid namespace numbers it");
  }
}

// What the keeper told since last time; the stops go with the program's own.
void read_tellings(KeptProgram& kept, std::vector<ProgramStop>& stops) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(kept.keeper.tellings.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    kept.unread.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end = kept.unread.find('\n'); end != std::string::npos;
         end = kept.unread.find('\n')) {
      take_telling(kept, kept.unread.substr(0, end), stops);
      kept.unread.erase(0, end + 1);
    }
  }
}

// Frees what the program's keeper left; none follows a constructor that threw, which frees it so.
void free_kept(KeptProgram*& kept) {
  delete kept;
  kept = nullptr;
}

}  // namespace

KeptProgram::~KeptProgram() { std::erase(slots_in_use(), slot); }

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
  const auto become = [&] {
    become_program(directory.c_str(), output.c_str(),
                   start.error_output ? error_output.c_str() : nullptr, argv.data(), envp.data(),
                   report[1]);
  };
  pid_t pid = -1;
  const unsigned slot = free_slot();
  std::error_code kept_error;
  std::optional<posix::Keeper> keeper = posix::start_kept(become, slot, kept_error);
  if (kept_error) throw std::system_error(kept_error, "cannot start " + arguments[0]);
  if (keeper) {
    pid = keeper->pid;
    kept_ = new KeptProgram();
    kept_->slot = slot;
    slots_in_use().push_back(slot);
    kept_->keeper = std::move(*keeper);
  } else {
    pid = ::fork();
    if (pid < 0) {
      throw std::system_error(errno, std::generic_category(), "cannot start " + arguments[0]);
    }
    if (pid == 0) become();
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
    free_kept(kept_);
    throw std::system_error(error, std::generic_category(), "cannot start " + arguments[0]);
  }
}

StartedProgram::~StartedProgram() {
  struct Freed {
    KeptProgram*& kept;
    ~Freed() { free_kept(kept); }
  } const freed{kept_};
  if (process_ < 0 || status_) return;
  kill();
  const auto pid = static_cast<pid_t>(process_);
  int ignored = 0;
  if (kept_) {
    // A keeper ends once its namespace has, which a process that will not die can hold off.
    const auto until = std::chrono::steady_clock::now() + kNamespaceEndGrace;
    while (::waitpid(pid, &ignored, WNOHANG) == 0 && std::chrono::steady_clock::now() < until) {
      ::poll(nullptr, 0, 20);
    }
  } else {
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
  }
  forget_program(pid);
}

bool StartedProgram::ended() {
  if (status_) return true;
  const auto pid = static_cast<pid_t>(process_);
  if (kept_) read_tellings(*kept_, stops_);
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WNOHANG) != 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (info.si_pid != pid) return kept_ && keeper_held_up();
    if (info.si_code == CLD_STOPPED) {
      // Stopped by what it runs, or by anyone: a check program held still never ends.
      note_stop(stops_, info.si_status);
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
    if (kept_) {
      read_tellings(*kept_, stops_);
      // A keeper that was killed told nothing of the program, which went with it.
      if (kept_->ended) status = *kept_->ended;
    }
    status_ = status;
    return true;
  }
}

bool StartedProgram::keeper_held_up() {
  // Ended, or killed by this process, a keeper still there past the grace waits on a process of
  // its namespace that will not die: it is left to end when it can, never waited for again.
  const std::optional<std::chrono::steady_clock::time_point> since =
      kept_->ended_at ? kept_->ended_at : kept_->killed_at;
  if (!since || std::chrono::steady_clock::now() < *since + kNamespaceEndGrace) return false;
  kept_->namespace_held = true;
  forget_program(static_cast<pid_t>(process_));
  status_ = kept_->ended.value_or(ExitStatus{ExitStatus::Kind::signalled, SIGKILL});
  return true;
}

namespace {

// The process that runs the program: the keeper's child where there is a keeper.
std::optional<pid_t> program_process(const KeptProgram* kept, pid_t pid) {
  if (kept) return posix::kept_program(kept->keeper);
  return pid;
}

}  // namespace

std::optional<std::string> StartedProgram::tracer() const {
  if (status_) return std::nullopt;
  const std::optional<pid_t> program = program_process(kept_, static_cast<pid_t>(process_));
  if (!program) return std::nullopt;
  const std::optional<pid_t> tracer = posix::fast::tracer_of(*program);
  if (!tracer) return std::nullopt;
  return described(*tracer);
}

std::vector<std::string> StartedProgram::end_what_it_left(std::chrono::milliseconds grace) const {
  std::vector<std::string> found;
  std::vector<pid_t> in_cgroups;
  const std::string key =
      kept_ ? kept_->keeper.cgroup_key : posix::fast::run_cgroup_key(static_cast<pid_t>(pid_));
  for (const std::string& cgroup : posix::fast::end_run_cgroups_of(key, in_cgroups)) {
    found.push_back(cgroup + " (a run cgroup that would not go)");
  }
  for (const pid_t each : in_cgroups) found.push_back(described(each) + " (in its run cgroup)");
  if (kept_) {
    // What the namespace held went with its keeper, but for what the kernel could not end.
    found.insert(found.end(), kept_->left.begin(), kept_->left.end());
    if (kept_->namespace_held) {
      found.push_back(std::to_string(pid_) +
                      " (the keeper of the check program's pid namespace), which cannot end "
                      "while a process in the namespace will not: left running");
    }
    return found;
  }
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
  // A keeper passes it on to the program.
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
  const std::optional<pid_t> program = program_process(kept_, static_cast<pid_t>(process_));
  if (const std::optional<pid_t> tracer = program ? posix::fast::tracer_of(*program) : std::nullopt;
      tracer && *tracer != ::getpid()) {
    ::kill(*tracer, SIGKILL);
  }
  ::kill(-static_cast<pid_t>(process_), SIGKILL);
  ::kill(static_cast<pid_t>(process_), SIGKILL);
  if (kept_ && !kept_->killed_at) kept_->killed_at = std::chrono::steady_clock::now();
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

// Those it may run on where the system tells (a CI job's cpuset, `taskset`), else those online:
// <thread>'s count would do, but its header does not build under strict POSIX (the posix build).
unsigned processor_count() {
  if (const std::optional<unsigned> usable = posix::fast::usable_processors()) return *usable;
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

}  // namespace platform
