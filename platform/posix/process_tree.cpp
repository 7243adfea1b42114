#include "process_tree.h"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <system_error>

#include "fast_paths.h"

namespace platform::posix {

namespace {

bool dumped_core(int status) {
#ifdef WCOREDUMP  // not POSIX, but every system that writes core files has it
  return WCOREDUMP(status) != 0;
#else
  (void)status;
  return false;
#endif
}

ExitStatus from_wait_status(int status) {
  if (WIFSIGNALED(status))
    return {ExitStatus::Kind::signalled, WTERMSIG(status), dumped_core(status)};
  return {ExitStatus::Kind::exited, WEXITSTATUS(status), false};
}

// Blocks until `pid`, a child of this process, has ended, and reaps it.
std::optional<int> reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return status;
}

// Reaps every child that has ended. False when this process has no child at all.
bool reap_dead_children() {
  for (;;) {
    const pid_t dead = ::waitpid(-1, nullptr, WNOHANG);
    if (dead > 0 || (dead < 0 && errno == EINTR)) continue;
    return dead == 0;
  }
}

void wait_briefly_for_children_to_end() {
  constexpr int kPolls = 20;
  constexpr timespec kPollInterval{0, 5'000'000};  // 5 ms
  for (int poll = 0; poll < kPolls && reap_dead_children(); ++poll) {
    ::nanosleep(&kPollInterval, nullptr);
  }
}

}  // namespace

bool ProcessTree::leader_exited() {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(leader_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno == EINTR) continue;
    // Someone else reaped it: it is no longer ours to signal.
    if (errno == ECHILD) ended_ = true;
    throw std::system_error(errno, std::generic_category(), "waitid");
  }
  return info.si_pid == leader_;
}

std::optional<ExitStatus> ProcessTree::end() {
  if (ended_) return status_;
  ended_ = true;
  // The leader is not reaped yet, so neither its id nor its group's can name another process.
  // Both: a leader that moved itself to another group of its session is not in its own.
  ::kill(-leader_, SIGKILL);
  ::kill(leader_, SIGKILL);
  if (const std::optional<int> status = reap(leader_)) status_ = from_wait_status(*status);
  kill_adopted_descendants();
  return status_;
}

// Processes that left the group (setsid, a double fork) and lost their parent were adopted by
// this process, the reaper of its orphans where the system has that. They are killed a
// generation at a time: each one reaped hands its own children over to this process.
void ProcessTree::kill_adopted_descendants() {
  bool waited = false;
  for (;;) {
    if (!reap_dead_children()) return;  // no child left
    const std::optional<std::vector<pid_t>> children = fast::children_of_this_process();
    if (!children || children->empty()) return;
    // Whatever someone else killed just now (CTest's timeout, say) gets a moment to finish dying,
    // so that only the processes this run had to kill count as left behind.
    if (!waited) {
      waited = true;
      wait_briefly_for_children_to_end();
      continue;
    }
    // Unreaped children, so none of these ids can belong to anyone else yet.
    for (const pid_t child : *children) {
      if (::kill(child, SIGKILL) == 0) ++stragglers_;
    }
    for (const pid_t child : *children) reap(child);
  }
}

}  // namespace platform::posix
