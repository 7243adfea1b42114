// The keeper runs in a copy of this process made by a raw clone, which glibc's fork handlers never
// see: it is sound only while this process has a single thread, as the runner has (its programs
// run side by side as processes, not threads).

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "fast_paths.h"
#include "pid_namespace.h"

namespace platform::posix {

namespace {

// What the keeper answers once it has set up: whether the namespace serves here at all, and
// whether the program started.
struct Answer {
  enum Stage : int { ready, namespace_refused, program_not_started } stage = ready;
  int error = 0;
  unsigned long long pid_namespace = 0;  // its inode number
};

struct KeeperPipes {
  int tellings[2];
  int ready[2];
  int lifeline[2];  // its write end open while the starter lives
};

long read_number(const char* path, long otherwise) {
  long number = otherwise;
  if (FILE* file = std::fopen(path, "r")) {
    if (std::fscanf(file, "%ld", &number) != 1) number = otherwise;
    std::fclose(file);
  }
  return number;
}

// In a user namespace every id it does not map shows as the overflow id: a user whose own id is
// that one (nobody, on most systems) could not tell another user's files from its own there.
bool may_map_own_ids(uid_t user, gid_t group) {
  return static_cast<long>(user) != read_number("/proc/sys/kernel/overflowuid", 65534) &&
         static_cast<long>(group) != read_number("/proc/sys/kernel/overflowgid", 65534);
}

// A user namespace's maps: the ids this process had, and no other.
bool maps_own_ids(uid_t user, gid_t group) {
  const std::string own_user = std::to_string(user) + " " + std::to_string(user) + " 1";
  const std::string own_group = std::to_string(group) + " " + std::to_string(group) + " 1";
  return fast::write_text("/proc/self/setgroups", "deny") &&
         fast::write_text("/proc/self/uid_map", own_user) &&
         fast::write_text("/proc/self/gid_map", own_group);
}

// In the keeper, the namespace's first process: what it needs before it starts the program. A
// user namespace maps only the ids this process had, so that files stay the user's; the mounts
// become private, so that the new /proc, which shows the namespace's processes alone, is nobody
// else's. Returns the new /proc, open, or -1 with errno.
int set_up_namespace(bool own_user, uid_t user, gid_t group) {
  // The maps are files of this process's, which it may open only while dumpable; nothing else
  // runs in the namespace yet.
  ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
  const bool mapped = !own_user || maps_own_ids(user, group);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  if (!mapped) return -1;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    return -1;
  }
  // Held from here: a root zib may unmount /proc, and what the keeper reads must still be the
  // namespace's.
  return ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The first process id the keeper's program gets. A slot's ids start a stride apart from the next
// slot's, shifted by this process's own id and by how many programs it started before, so that
// checks side by side, and one after another, seldom share them.
long first_pid_of(unsigned slot, unsigned started_before) {
  constexpr long kLowest = 1000;  // below, where the ids of a namespace would start anyway
  const long most = read_number("/proc/sys/kernel/pid_max", 32768);
  const long span = most - kLowest;
  const long stride = std::max(span / 64, 64L);
  if (span <= 2 * stride) return 0;  // too few ids to spread: they start where they start
  const long shift =
      (static_cast<long>(::getpid()) * 7919 + static_cast<long>(started_before) * 127) % stride;
  return kLowest + (static_cast<long>(slot) * stride + shift) % (span - stride);
}

// Where the kernel allows it (the keeper holds the namespace's capabilities until its program
// starts), the next process id is set; elsewhere ids start at 2.
void start_ids_at(long first) {
  if (first > 1) fast::write_text("/proc/sys/kernel/ns_last_pid", std::to_string(first - 1));
}

pid_t kept = 0;  // the program, as the keeper sees it; read by its signal handler

// Only what this process sends (from outside the namespace: the kernel names no sender then)
// reaches the program; what the namespace sends, or forges with a sender of 0, does not.
void pass_on(int signal, siginfo_t* info, void* /*context*/) {
  if (info->si_code == SI_USER && info->si_pid == 0 && kept > 0) ::kill(kept, signal);
}

void tell(int tellings, const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t ignored = ::write(tellings, text.data(), text.size());
}

// The copy starts with this process's handlers, whose state it does not share.
void reset_signal_handlers() {
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN) continue;
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal, &default_action, nullptr);
  }
}

// What is still alive in the namespace once the program has ended (each ended one reaped first),
// which goes when the keeper does.
void tell_what_is_left(int tellings, int proc) {
  siginfo_t info{};
  while (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG) == 0 && info.si_pid != 0) {
    info = {};
  }
  DIR* processes = ::fdopendir(::dup(proc));
  if (processes == nullptr) return;
  while (const dirent* entry = ::readdir(processes)) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 1) continue;
    if (const std::optional<std::string> left = fast::living_process_at(proc, pid)) {
      tell(tellings, "left " + *left);
    }
  }
  ::closedir(processes);
}

[[noreturn]] void keep(int tellings, int proc) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    action.sa_sigaction = pass_on;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WSTOPPED) != 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (info.si_pid != kept) continue;  // an orphan, reaped
    if (info.si_code == CLD_STOPPED) {
      tell(tellings, "stopped " + std::to_string(info.si_status));
      ::kill(kept, SIGCONT);
      continue;
    }
    tell(tellings,
         (info.si_code == CLD_EXITED ? "exited " : "killed ") + std::to_string(info.si_status));
    break;
  }
  tell_what_is_left(tellings, proc);
  ::_exit(0);
}

// The keeper from its first instruction: ends with the process that started it (and so does the
// namespace: a runner killed outright, SIGKILL or a cancelled job, leaves nothing of zib running),
// sets up, starts the program, answers, then keeps it.
[[noreturn]] void be_keeper(const std::function<void()>& become, const KeeperPipes& pipes,
                            bool own_user, uid_t user, gid_t group, long first_pid) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  reset_signal_handlers();
  // A starter that died before the line above would never send the signal: its end of the
  // lifeline tells.
  ::close(pipes.lifeline[1]);
  pollfd lifeline{pipes.lifeline[0], POLLIN, 0};
  if (::poll(&lifeline, 1, 0) == 1 && (lifeline.revents & POLLHUP) != 0) ::_exit(0);
  auto answer = [&](Answer reply) {
    [[maybe_unused]] const ssize_t ignored = ::write(pipes.ready[1], &reply, sizeof reply);
  };
  const int proc = set_up_namespace(own_user, user, group);
  struct stat pid_namespace {};
  if (proc < 0 || ::fstatat(proc, "self/ns/pid", &pid_namespace, 0) != 0) {
    answer({Answer::namespace_refused, errno, 0});
    ::_exit(127);
  }
  start_ids_at(first_pid);
  kept = ::fork();
  if (kept < 0) {
    answer({Answer::program_not_started, errno, 0});
    ::_exit(127);
  }
  if (kept == 0) {
    ::close(pipes.tellings[1]);
    ::close(proc);
    become();
    ::_exit(127);
  }
  answer({Answer::ready, 0, static_cast<unsigned long long>(pid_namespace.st_ino)});
  // Nothing of the starter's stays open here but the tellings and /proc: an end it waits for (the
  // start report's pipe) would never come.
  const int low = std::min(pipes.tellings[1], proc);
  const int high = std::max(pipes.tellings[1], proc);
  ::close_range(3, static_cast<unsigned>(low) - 1, 0);
  ::close_range(static_cast<unsigned>(low) + 1, static_cast<unsigned>(high) - 1, 0);
  ::close_range(static_cast<unsigned>(high) + 1, ~0U, 0);
  keep(pipes.tellings[1], proc);
}

// Whether namespaces served the programs started so far: the first try decides for the run, so
// that a later failure (zib may use up its user's namespaces) is an error, not a program run
// without one.
enum class Served { not_yet_known, yes, no };
Served served = Served::not_yet_known;
unsigned started = 0;

std::optional<Keeper> refused(std::error_code& error, int code) {
  if (served == Served::yes) {
    error = {code, std::generic_category()};
  } else {
    served = Served::no;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Keeper> start_kept(const std::function<void()>& become, unsigned slot,
                                 std::error_code& error) {
  error.clear();
  if (served == Served::no) return std::nullopt;
  const uid_t user = ::geteuid();
  const gid_t group = ::getegid();
  const bool own_user = user != 0;
  if (own_user && !may_map_own_ids(user, group)) return refused(error, EPERM);
  const long first_pid = first_pid_of(slot, started);
  KeeperPipes pipes;
  if (::pipe2(pipes.tellings, O_CLOEXEC) != 0) return refused(error, errno);
  UniqueFd tellings_read(pipes.tellings[0]);
  UniqueFd tellings_write(pipes.tellings[1]);
  if (::pipe2(pipes.ready, O_CLOEXEC) != 0) return refused(error, errno);
  const UniqueFd ready_read(pipes.ready[0]);
  UniqueFd ready_write(pipes.ready[1]);
  if (::pipe2(pipes.lifeline, O_CLOEXEC) != 0) return refused(error, errno);
  const UniqueFd lifeline_read(pipes.lifeline[0]);
  const UniqueFd lifeline_write(pipes.lifeline[1]);
  const unsigned long flags = CLONE_NEWPID | CLONE_NEWNS | (own_user ? CLONE_NEWUSER : 0) | SIGCHLD;
  // As fork does, with the namespaces: the child is the new namespace's first process.
  const long pid = ::syscall(SYS_clone, flags, nullptr, nullptr, nullptr, nullptr);
  if (pid < 0) return refused(error, errno);
  if (pid == 0) be_keeper(become, pipes, own_user, user, group, first_pid);
  ready_write.reset();
  tellings_write.reset();
  Answer answer;
  ssize_t got = 0;
  do {
    got = ::read(ready_read.get(), &answer, sizeof answer);
  } while (got < 0 && errno == EINTR);
  if (got != sizeof answer || answer.stage != Answer::ready) {
    int ignored = 0;
    while (::waitpid(static_cast<pid_t>(pid), &ignored, 0) < 0 && errno == EINTR) {
    }
    if (got == sizeof answer && answer.stage == Answer::program_not_started) {
      error = {answer.error, std::generic_category()};
      return std::nullopt;
    }
    return refused(error, got == sizeof answer ? answer.error : EPERM);
  }
  served = Served::yes;
  ++started;
  ::fcntl(tellings_read.get(), F_SETFL, ::fcntl(tellings_read.get(), F_GETFL) | O_NONBLOCK);
  Keeper keeper;
  keeper.pid = static_cast<pid_t>(pid);
  keeper.tellings = std::move(tellings_read);
  keeper.cgroup_key = std::to_string(answer.pid_namespace) + "-";
  return keeper;
}

std::optional<pid_t> kept_program(const Keeper& keeper) {
  const std::string children = fast::children_of(keeper.pid);
  const int pid = std::atoi(children.c_str());
  if (pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace platform::posix
