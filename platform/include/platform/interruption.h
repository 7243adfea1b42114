// Interruption: SIGINT, SIGTERM and SIGHUP (Ctrl-C, a cancelled CI job, `timeout`) unwind the
// current piece of work instead of killing the process where it stands, so that everything it
// set up is torn down; then the process ends by the same signal, as its caller expects. On
// Windows: Ctrl-C, Ctrl-Break and the console's closing, and the process then ends with the status
// of a program that Ctrl-C ended.
#pragma once

namespace platform {

// Thrown to unwind the work in progress once an interruption has arrived.
struct Interrupted {};

// Installs the handlers. Until then, the signals keep whatever effect they had.
void handle_interruptions();

// While one of these lives, an interruption signal is held as pending and wakes a running
// command's run, which ends as interrupted; outside of it, the signal ends the process at once.
class InterruptibleScope {
 public:
  InterruptibleScope();
  ~InterruptibleScope();
  InterruptibleScope(const InterruptibleScope&) = delete;
  InterruptibleScope& operator=(const InterruptibleScope&) = delete;
};

[[nodiscard]] bool interruption_pending();

// For a process that must end what it started whatever comes, in a bounded time: a second
// interruption while the first one's work unwinds is held as a mark of its own, which asks for
// haste, instead of ending the process at once.
void hold_repeated_interruptions();
// Whether an interruption arrived after the pending one (only ever where they are held).
[[nodiscard]] bool interruption_repeated();

// Throws Interrupted when an interruption is pending.
void throw_if_interrupted();

// Ends the process by the pending interruption's signal, with its default action. Returns only
// when none is pending.
void end_by_pending_interruption();

}  // namespace platform
