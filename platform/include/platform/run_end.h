// The rules that decide how a run ends, written once for every system: each family watches its
// command in its own way and asks these rules what it has seen. Pure functions of what they are
// given, so that every case can be put to them without starting a process.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "platform/run.h"

namespace platform {

using RunClock = std::chrono::steady_clock;

// One output stream of the command, as the run last saw it.
struct StreamSeen {
  bool open = true;         // its end of file has not come yet
  bool over_limit = false;  // it carried more than the capture limit, open or not

  friend bool operator==(const StreamSeen&, const StreamSeen&) = default;
};

// What a run has seen of its command at `now`, while it exchanges with it.
struct RunObservation {
  RunClock::time_point now{};
  bool interruption_pending = false;
  // When the run first saw the command's own process exited; nothing while it runs.
  std::optional<RunClock::time_point> exited_at{};
  StreamSeen out;
  StreamSeen err;
  std::chrono::milliseconds output_grace = kOutputGraceAfterExit;
  // The run has taken, without waiting, what the streams held once the grace was over.
  bool readable_output_taken = false;
};

// How the run ends, or that it goes on.
struct RunVerdict {
  std::optional<RunEnd> end;  // nothing: the run goes on
  // For capture_limit_reached, the streams over the limit; for output_held_open, those still open.
  std::vector<OutputStream> streams;
  // While the run goes on after the command exited: how long the streams may stay open yet. The
  // run looks again by then at the latest, whatever else happens.
  std::optional<RunClock::duration> grace_left;
  // The grace is over: the run first takes what the streams hold without waiting (their end, too,
  // if it has come), and then asks again.
  bool take_readable_output = false;

  friend bool operator==(const RunVerdict&, const RunVerdict&) = default;
};

// In this order: an interruption ends the run before anything else. Then the capture limit: a
// stream over it was cut short, so no other end can claim the output whole, and once it is passed
// nothing more is read, so the streams' end of file may never come. Only then the command's exit:
// exited when both streams have closed, output_held_open once the grace after the exit is over
// and what the streams held by then has been taken. That taking comes first because a reader
// that was not scheduled in time must not turn output written, or streams closed, within the grace
// into output held open past it.
[[nodiscard]] RunVerdict judge_run(const RunObservation& seen);

// Ends `result` by the exception being handled, where it says that watching the run failed: a
// system error as system_error with its code, a shortage of memory as system_error with
// not_enough_memory. Anything else is thrown on. Only for a catch block.
void end_by_the_failure_in_flight(RunResult& result);

// What ending the command's process tree found, once the exchange was over.
struct TreeEndSeen {
  // Processes refused to be killed and still ran past the unkillable grace.
  bool survivors = false;
  // An interruption cut the end short, while processes that refused to be killed were waited for.
  bool interrupted = false;
};

// The run's end once its tree is ended, from how the exchange ended: processes left running
// override whatever else happened, unless an interruption ended the run; an interruption during
// the tree's end overrides that.
[[nodiscard]] RunEnd judge_tree_end(RunEnd exchange_end, const TreeEndSeen& seen);

}  // namespace platform
