// The process-wide signal plumbing that runs rely on.
#pragma once

#include <system_error>

namespace platform::posix {

// Makes this process fit to run children, once, on first use: SIGCHLD handled and unblocked
// whatever the caller left it as, SIGPIPE ignored (a child that stops reading its input costs a
// failed write, not this process), where the system can, this process the reaper of its orphaned
// descendants, and the wake-up pipe made. Returns why the pipe could not be made (a process out of
// descriptors); the next call tries again.
std::error_code prepare_for_children();

// Whether prepare_for_children made this process the reaper of its orphaned descendants.
bool is_child_subreaper();

// The read end of a pipe that gets a byte whenever a child changes state or an interruption
// arrives, so that a poll loop wakes for both; -1 until prepare_for_children made it.
int wakeup_fd();
void drain_wakeups();

// Waits up to `milliseconds` for a wake-up, and drains it.
void wait_for_wakeup(int milliseconds);

// Async-signal-safe.
void notify_wakeup();

// The signal of the interruption that arrived (interruption.h), or 0.
int pending_interruption_signal();

}  // namespace platform::posix
