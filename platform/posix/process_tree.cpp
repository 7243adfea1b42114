// Ending a process tree whatever it does. The leader's process group is killed first. What is left
// has left the group (setsid, a double fork), and was adopted by this process where it is the
// reaper of its orphans: then each process found among this one's descendants is stopped at once
// (SIGSTOP: a stopped process cannot fork, and a fork under way is undone), the search is made
// again until it finds nothing new, and only then is the stopped set killed, so that a fork bomb
// cannot outgrow the chase. Where the run has a cgroup, it is frozen first and killed whole
// (cgroup.kill), which also takes what the search could not see.

#include "process_tree.h"

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <set>
#include <system_error>

#include "fast_paths.h"
#include "platform/interruption.h"
#include "signals.h"

namespace platform::posix {

namespace {

using Clock = std::chrono::steady_clock;

// How long killed processes are given to die between passes, at most: a wake-up comes sooner.
constexpr int kDyingMilliseconds = 10;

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

bool contains(const std::set<pid_t>& set, pid_t pid) { return set.find(pid) != set.end(); }

// One end of a tree: the passes that stop and kill what is left, and what they found.
class Chase {
 public:
  Chase(pid_t leader, const std::optional<std::string>& cgroup, std::chrono::milliseconds grace)
      : leader_(leader), cgroup_(cgroup), grace_(grace) {}

  // `leader_killed`: the leader took the signal, so waiting for it cannot last.
  void run(bool leader_killed) {
    if (leader_killed) reap_leader();
    if (!reap_ended()) return;                   // nothing outlived the leader: the usual end
    if (cgroup_) fast::freeze_cgroup(*cgroup_);  // nothing in it forks from here on
    bool waited = interruption_pending();
    std::optional<Clock::time_point> deadline;
    while (reap_ended()) {
      const std::vector<pid_t> found = alive();
      // Processes forked before their parent was stopped show only in the next search.
      if (stop_new(found)) continue;
      // Whatever someone else killed just now (CTest's timeout, say) gets a moment to finish
      // dying, so that only the processes this run had to kill count as left behind.
      if (!waited) {
        waited = true;
        wait_briefly_for_children_to_end();
        continue;
      }
      if (kill_stopped(found)) {
        wait_for_wakeup(kDyingMilliseconds);
        continue;
      }
      // Nothing left to kill: what is left refused the signal, or is dying, or is moving to this
      // process as its parent dies, or took the signal and cannot act on it yet. Only a wait for
      // processes that refused cannot be trusted to end soon: an interruption cuts that one short.
      if (!deadline) deadline = Clock::now() + grace_;
      const bool only_refused =
          !found.empty() && std::all_of(found.begin(), found.end(),
                                        [this](pid_t pid) { return contains(refused_, pid); });
      if (only_refused && interruption_pending()) {
        outcome_.interrupted = true;
        return;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return note_survivors(found);
      const std::chrono::milliseconds::rep wait = only_refused ? 100 : kDyingMilliseconds;
      wait_for_wakeup(static_cast<int>(std::min(left.count(), wait)));
    }
  }

  // What the passes found, taken once they are over.
  [[nodiscard]] TreeEnd take_outcome() && { return std::move(outcome_); }

 private:
  void reap_leader() {
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = ::waitpid(leader_, &status, 0)) < 0 && errno == EINTR) {
    }
    if (reaped == leader_) outcome_.status = from_wait_status(status);
  }

  // Reaps every child that has ended, the leader's status kept. False when this process has no
  // child at all, and so no descendant either.
  bool reap_ended() {
    for (;;) {
      int status = 0;
      const pid_t dead = ::waitpid(-1, &status, WNOHANG);
      if (dead == leader_) outcome_.status = from_wait_status(status);
      if (dead > 0 || (dead < 0 && errno == EINTR)) continue;
      return dead == 0;
    }
  }

  // The descendants alive now; where they cannot be listed, the leader as long as it runs.
  [[nodiscard]] std::vector<pid_t> alive() const {
    if (std::optional<std::vector<pid_t>> descendants = fast::descendants_of_this_process()) {
      return std::move(*descendants);
    }
    if (outcome_.status) return {};
    return {leader_};
  }

  // Stops the processes not met before; whether there were any.
  bool stop_new(const std::vector<pid_t>& found) {
    bool any = false;
    for (const pid_t pid : found) {
      if (contains(stopped_, pid) || contains(killed_, pid) || contains(refused_, pid)) continue;
      any = true;
      if (::kill(pid, SIGSTOP) == 0) {
        stopped_.insert(pid);
      } else if (errno == EPERM) {
        refused_.insert(pid);
        outcome_.refusal = {errno, std::generic_category()};
      }
    }
    return any;
  }

  // Kills the stopped processes still found, and the cgroup; whether there were any.
  bool kill_stopped(const std::vector<pid_t>& found) {
    bool any = false;
    if (cgroup_) fast::kill_cgroup(*cgroup_);
    for (const pid_t pid : found) {
      if (!contains(stopped_, pid)) continue;
      any = true;
      stopped_.erase(pid);
      killed_.insert(pid);
      if (::kill(pid, SIGKILL) == 0 && pid != leader_) ++outcome_.stragglers;
    }
    return any;
  }

  void wait_briefly_for_children_to_end() {
    constexpr int kPolls = 20;
    constexpr timespec kPollInterval{0, 5'000'000};  // 5 ms
    for (int poll = 0; poll < kPolls && !interruption_pending() && reap_ended(); ++poll) {
      ::nanosleep(&kPollInterval, nullptr);
    }
  }

  // Whatever is still found: those that refused the signal, and those that took it and did not
  // end (frozen by a freezer that holds off even SIGKILL, or in an uninterruptible wait).
  void note_survivors(const std::vector<pid_t>& found) {
    for (const pid_t pid : found) {
      const Survivor survivor{pid, fast::program_name(pid), fast::process_state(pid)};
      if (pid == leader_) {
        outcome_.survivors.insert(outcome_.survivors.begin(), survivor);
      } else {
        outcome_.survivors.push_back(survivor);
      }
    }
  }

  pid_t leader_;
  const std::optional<std::string>& cgroup_;
  std::chrono::milliseconds grace_;
  std::set<pid_t> stopped_;
  std::set<pid_t> killed_;
  std::set<pid_t> refused_;
  TreeEnd outcome_;
};

}  // namespace

bool ProcessTree::reap_orphans_and_check_leader(std::error_code& error) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      // Someone else reaped the leader: it is no longer ours to signal.
      if (errno == ECHILD) ended_ = true;
      error = {errno, std::generic_category()};
      return false;
    }
    if (info.si_pid == 0) return false;
    if (info.si_pid == leader_) return true;
    // An orphan that ended: the first child that can be waited for, so the leader is not one.
    ::waitpid(info.si_pid, nullptr, WNOHANG);
  }
}

void ProcessTree::end() {
  if (ended_) return;
  ended_ = true;
  // The leader is not reaped yet, so neither its id nor its group's can name another process.
  // Both: a leader that moved itself to another group of its session is not in its own.
  ::kill(-leader_, SIGKILL);
  const bool leader_killed = ::kill(leader_, SIGKILL) == 0;
  Chase chase(leader_, cgroup_, unkillable_grace_);
  chase.run(leader_killed);
  outcome_ = std::move(chase).take_outcome();
  if (cgroup_) fast::remove_cgroup(*cgroup_);
}

}  // namespace platform::posix
