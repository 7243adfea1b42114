#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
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

bool write_file(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// A user namespace's maps: the ids this process had, and no other.
bool maps_own_ids(uid_t user, gid_t group) {
  const std::string own_user = std::to_string(user) + " " + std::to_string(user) + " 1";
  const std::string own_group = std::to_string(group) + " " + std::to_string(group) + " 1";
  return write_file("/proc/self/setgroups", "deny") &&
         write_file("/proc/self/uid_map", own_user) && write_file("/proc/self/gid_map", own_group);
}

// In the keeper, the namespace's first process: what it needs before it starts the program. A
// user namespace maps only the ids this process had, so that files stay the user's; the mounts
// become private, so that the new /proc, which shows the namespace's processes alone, is nobody
// else's.
bool set_up_namespace(bool own_user, uid_t user, gid_t group) {
  // The maps are files of this process's, which it may open only while dumpable; nothing else
  // runs in the namespace yet.
  ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
  const bool mapped = !own_user || maps_own_ids(user, group);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  if (!mapped) return false;
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
}

// The first process id the keeper's program gets. A slot's ids start a stride apart from the next
// slot's, shifted by this process's own id, so that two runs side by side seldom share them.
long first_pid_of(unsigned slot) {
  long most = 32768;
  if (FILE* file = std::fopen("/proc/sys/kernel/pid_max", "r")) {
    if (std::fscanf(file, "%ld", &most) != 1) most = 32768;
    std::fclose(file);
  }
  constexpr long kLowest = 1000;  // below, where the ids of a namespace would start anyway
  const long span = most - kLowest;
  const long stride = std::max(span / 64, 64L);
  const long shift = (static_cast<long>(::getpid()) * 7919) % stride;
  return kLowest + (static_cast<long>(slot) * stride + shift) % (span - stride);
}

// Where the kernel allows it (the keeper holds the namespace's capabilities until its program
// starts), the next process id is set; elsewhere ids start at 2.
void start_ids_at(long first) {
  write_file("/proc/sys/kernel/ns_last_pid", std::to_string(first - 1));
}

pid_t kept = 0;  // the program, as the keeper sees it; read by its signal handler

// Only what comes from outside the namespace (the starter) reaches the program: for those the
// kernel gives no sender, for the namespace's own it names one.
void pass_on(int signal, siginfo_t* info, void*) {
  if (info->si_pid == 0 && kept > 0) ::kill(kept, signal);
}

void tell(int tellings, const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t ignored = ::write(tellings, text.data(), text.size());
}

// What is still in the namespace once the program has ended, which goes when the keeper does.
void tell_what_is_left(int tellings) {
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return;
  while (const dirent* entry = ::readdir(processes)) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 1) continue;
    tell(tellings, "left " + std::to_string(pid) + " (" + fast::program_name(pid) + ") " +
                       fast::process_state(pid));
  }
  ::closedir(processes);
}

[[noreturn]] void keep(const std::function<void()>& become, int tellings, long first_pid) {
  // Ends with the process that started it, and so does the namespace: a runner killed outright
  // (SIGKILL, a cancelled job) leaves nothing of zib running.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  start_ids_at(first_pid);
  const pid_t program = ::fork();
  if (program < 0) ::_exit(127);
  if (program == 0) {
    ::close(tellings);
    become();
    ::_exit(127);
  }
  kept = program;
  // Nothing of the starter's stays open here but the tellings: an end it waits for (the start
  // report's pipe) would never come.
  ::close_range(3, static_cast<unsigned>(tellings) - 1, 0);
  ::close_range(static_cast<unsigned>(tellings) + 1, ~0U, 0);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(SIGCHLD, &default_action, nullptr);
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
    if (info.si_pid != program) continue;  // an orphan, reaped
    if (info.si_code == CLD_STOPPED) {
      tell(tellings, "stopped " + std::to_string(info.si_status));
      ::kill(program, SIGCONT);
      continue;
    }
    tell(tellings,
         (info.si_code == CLD_EXITED ? "exited " : "killed ") + std::to_string(info.si_status));
    break;
  }
  tell_what_is_left(tellings);
  ::_exit(0);
}

}  // namespace

std::optional<Keeper> start_kept(const std::function<void()>& become, unsigned slot) {
  const long first_pid = first_pid_of(slot);
  const uid_t user = ::geteuid();
  const gid_t group = ::getegid();
  const bool own_user = user != 0;
  int tellings[2];
  int ready[2];
  if (::pipe2(tellings, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd tellings_read(tellings[0]);
  UniqueFd tellings_write(tellings[1]);
  if (::pipe2(ready, O_CLOEXEC) != 0) return std::nullopt;
  const UniqueFd ready_read(ready[0]);
  UniqueFd ready_write(ready[1]);
  const unsigned long flags =
      CLONE_NEWPID | CLONE_NEWNS | (own_user ? CLONE_NEWUSER : 0) | SIGCHLD;
  // As fork does, with the namespaces: the child is the new namespace's first process.
  const long pid = ::syscall(SYS_clone, flags, nullptr, nullptr, nullptr, nullptr);
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    const char answer = set_up_namespace(own_user, user, group) ? 1 : 0;
    [[maybe_unused]] const ssize_t ignored = ::write(ready[1], &answer, 1);
    if (answer == 0) ::_exit(127);
    ::close(ready[1]);
    ::close(tellings[0]);
    keep(become, tellings[1], first_pid);
  }
  ready_write.reset();
  tellings_write.reset();
  char answer = 0;
  ssize_t got = 0;
  do {
    got = ::read(ready_read.get(), &answer, 1);
  } while (got < 0 && errno == EINTR);
  if (got != 1 || answer != 1) {
    int ignored = 0;
    while (::waitpid(static_cast<pid_t>(pid), &ignored, 0) < 0 && errno == EINTR) {
    }
    errno = EPERM;
    return std::nullopt;
  }
  ::fcntl(tellings_read.get(), F_SETFL, ::fcntl(tellings_read.get(), F_GETFL) | O_NONBLOCK);
  Keeper keeper;
  keeper.pid = static_cast<pid_t>(pid);
  keeper.tellings = std::move(tellings_read);
  keeper.cgroup_key = fast::pid_namespace_of(keeper.pid) + "-";
  return keeper;
}

std::optional<pid_t> kept_program(const Keeper& keeper) {
  const std::string children = fast::children_of(keeper.pid);
  const int pid = std::atoi(children.c_str());
  if (pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace platform::posix
