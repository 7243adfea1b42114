// The process a run started, leader of a process group of its own, and everything it started.
#pragma once

#include <sys/types.h>

#include "platform/run.h"

namespace platform::posix {

class ProcessTree {
 public:
  explicit ProcessTree(pid_t leader) : leader_(leader) {}
  ~ProcessTree() { end(); }
  ProcessTree(const ProcessTree&) = delete;
  ProcessTree& operator=(const ProcessTree&) = delete;

  // Whether the leader has exited. It is left unreaped, so that its process id, and with it the
  // group's, cannot be handed to another process while signals may still go to them.
  // Throws std::system_error when the leader cannot be waited for.
  [[nodiscard]] bool leader_exited();

  // Kills every process of the tree that is still alive and reaps them all, the leader last but
  // for the orphans it leaves. Returns the leader's status, if it could be had. Idempotent.
  std::optional<ExitStatus> end();

  // How many processes `end` found alive besides the leader and had to kill, where the system
  // lets them be counted.
  [[nodiscard]] int stragglers() const { return stragglers_; }

 private:
  void kill_adopted_descendants();

  pid_t leader_;
  bool ended_ = false;
  std::optional<ExitStatus> status_;
  int stragglers_ = 0;
};

}  // namespace platform::posix
