// A program kept in a pid namespace of its own, so that nothing it starts can see, signal or
// trace what started it: its first process, the keeper, is a copy of this one that starts the
// program, resumes it whenever something stops it, passes on what this process asks of it, and
// tells this process how the program ended. When the keeper ends, the kernel ends whatever is
// left in the namespace. pid_namespace_linux.cpp makes one; pid_namespace_portable.cpp answers
// "not here", and the caller then starts the program as a child of its own.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "unique_fd.h"

namespace platform::posix {

struct Keeper {
  pid_t pid = -1;  // this process's child
  // The read end of what the keeper tells, a line each, no blocking: "stopped <signal>",
  // "exited <code>", "killed <signal>", and once the program has ended, "left <pid> (<program>)
  // <state>" for each process still in the namespace, which goes with the keeper.
  UniqueFd tellings;
  // Starts the names of the run cgroups that processes of the namespace make.
  std::string cgroup_key;
};

// Starts `become` (which replaces the process by the program, or _exits) as the second process of
// new pid and mount namespaces (with a /proc of their own; and, unless this process is root, a
// user namespace in which it keeps its own user and group ids). The keeper passes on to the
// program SIGINT, SIGTERM and SIGHUP when this process sends them, never when they come from
// inside the namespace, where zib is. Only for a process of one thread: the keeper is a copy of it
// made without fork's handlers.
//
// The first start decides for the run: where the system refuses the namespaces then, this and
// every later start answer nothing, and the caller starts its programs as children of its own;
// once they served, a start that fails (zib may use up its user's namespaces) sets `error`, as
// does a program that could not start in one.
//
// Process ids in the namespace start past an offset of their own, chosen by `slot` (and moved on
// with each start), so that programs kept at once (each its own slot) seldom give zib the same
// ids: a zib that names a shared file after its process id seldom meets another run's file.
std::optional<Keeper> start_kept(const std::function<void()>& become, unsigned slot,
                                 std::error_code& error);

// The process id, as this process sees it, of the keeper's child: the program while it runs;
// nothing once the keeper has none, or where the system does not tell.
std::optional<pid_t> kept_program(const Keeper& keeper);

}  // namespace platform::posix
