// The process a run started, leader of a process group of its own, and everything it started.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/run.h"

namespace platform::posix {

// What the end of a tree found.
struct TreeEnd {
  // The leader's status, if it could be had.
  std::optional<ExitStatus> status;
  // How many processes were found alive besides the leader and had to be killed, where the
  // system lets them be counted.
  int stragglers = 0;
  // The processes that outlived the grace, whether they refused to be killed (the refusal) or
  // took the signal and did not end.
  std::vector<Survivor> survivors;
  std::error_code refusal;
  // Whether an interruption cut the end short.
  bool interrupted = false;
};

class ProcessTree {
 public:
  // `cgroup`, when there is one, holds the leader already, and goes with the tree.
  ProcessTree(pid_t leader, std::optional<std::string> cgroup,
              std::chrono::milliseconds unkillable_grace)
      : leader_(leader), cgroup_(std::move(cgroup)), unkillable_grace_(unkillable_grace) {}
  ~ProcessTree() { end(); }
  ProcessTree(const ProcessTree&) = delete;
  ProcessTree& operator=(const ProcessTree&) = delete;

  // Reaps the processes this one adopted as they end (left as zombies, they would count against
  // the process limit of their user, who is the leader's), and says whether the leader has
  // exited. The leader is left unreaped, so that its process id, and with it the group's, cannot
  // be handed to another process while signals may still go to them. False, with `error` set,
  // when the leader cannot be waited for.
  [[nodiscard]] bool reap_orphans_and_check_leader(std::error_code& error);

  // Kills every process of the tree that is still alive and reaps them all, in a bounded time
  // whatever they do: a process that refuses the signal gets the unkillable grace to end by
  // itself, and an interruption cuts every wait short. Idempotent.
  void end();

  // What `end` found; complete once it has returned.
  [[nodiscard]] const TreeEnd& outcome() const { return outcome_; }

 private:
  pid_t leader_;
  std::optional<std::string> cgroup_;
  std::chrono::milliseconds unkillable_grace_;
  bool ended_ = false;
  TreeEnd outcome_;
};

}  // namespace platform::posix
