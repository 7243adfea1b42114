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
  // be handed to another process while signals may still go to them. Throws std::system_error
  // when the leader cannot be waited for.
  [[nodiscard]] bool reap_orphans_and_check_leader();

  // Kills every process of the tree that is still alive and reaps them all, in a bounded time
  // whatever they do: a process that refuses the signal gets the unkillable grace to end by
  // itself, and an interruption cuts every wait short. Idempotent.
  void end();

  // The leader's status, if it could be had.
  [[nodiscard]] const std::optional<ExitStatus>& status() const { return status_; }
  // How many processes `end` found alive besides the leader and had to kill, where the system
  // lets them be counted.
  [[nodiscard]] int stragglers() const { return stragglers_; }
  // The processes that refused to be killed and outlived the grace, with the refusal.
  [[nodiscard]] const std::vector<Survivor>& survivors() const { return survivors_; }
  [[nodiscard]] std::error_code refusal() const { return refusal_; }
  // Whether an interruption cut `end` short.
  [[nodiscard]] bool interrupted() const { return interrupted_; }

 private:
  pid_t leader_;
  std::optional<std::string> cgroup_;
  std::chrono::milliseconds unkillable_grace_;
  bool ended_ = false;
  std::optional<ExitStatus> status_;
  int stragglers_ = 0;
  std::vector<Survivor> survivors_;
  std::error_code refusal_;
  bool interrupted_ = false;
};

}  // namespace platform::posix
