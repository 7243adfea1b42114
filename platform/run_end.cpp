// The run-ending rules of run_end.h, and the names of the ends; nothing here depends on a system.

#include "platform/run_end.h"

#include <new>
#include <system_error>

namespace platform {

namespace {

template <typename Predicate>
std::vector<OutputStream> streams_where(const RunObservation& seen, Predicate predicate) {
  std::vector<OutputStream> streams;
  if (predicate(seen.out)) streams.push_back(OutputStream::stdout_stream);
  if (predicate(seen.err)) streams.push_back(OutputStream::stderr_stream);
  return streams;
}

}  // namespace

// The order of the checks is the precedence: an interruption beats a reached limit, which beats an
// exit. A verdict without an end means the run goes on.
RunVerdict judge_run(const RunObservation& seen) {
  if (seen.interruption_pending) return {RunEnd::interrupted, {}, {}};
  if (seen.out.over_limit || seen.err.over_limit) {
    return {RunEnd::capture_limit_reached,
            streams_where(seen, [](const StreamSeen& stream) { return stream.over_limit; }),
            {}};
  }
  if (!seen.exited_at) return {};
  if (!seen.out.open && !seen.err.open) return {RunEnd::exited, {}, {}};
  // With an exit at 10 s and a grace of 2 s, 1 s is left at 11 s; at 12 s nothing is, and the
  // streams still open are named.
  const RunClock::duration grace_left = *seen.exited_at + seen.output_grace - seen.now;
  if (grace_left <= RunClock::duration::zero()) {
    // Spent grace alone does not end the run: while readable output is untaken, the verdict has no
    // end and sets its last field instead.
    if (!seen.readable_output_taken) return {std::nullopt, {}, {}, true};
    return {RunEnd::output_held_open,
            streams_where(seen, [](const StreamSeen& stream) { return stream.open; }),
            {}};
  }
  return {std::nullopt, {}, grace_left};
}

// Call only from within a catch handler: the bare throw rethrows the current exception, and with
// none it terminates the process. Exceptions of other types pass through to the caller, leaving
// the result unchanged.
void end_by_the_failure_in_flight(RunResult& result) {
  try {
    throw;
  } catch (const std::system_error& failure) {
    result.error = failure.code();
  } catch (const std::bad_alloc&) {
    result.error = std::make_error_code(std::errc::not_enough_memory);
  }
  result.end = RunEnd::system_error;
}

RunEnd judge_tree_end(RunEnd exchange_end, const TreeEndSeen& seen) {
  if (seen.interrupted) return RunEnd::interrupted;
  // Survivors replace every earlier end but an interruption, so even a reached capture limit
  // becomes left_running.
  if (seen.survivors && exchange_end != RunEnd::interrupted) return RunEnd::left_running;
  return exchange_end;
}

std::string_view run_end_name(RunEnd end) {
  switch (end) {
    case RunEnd::exited:
      return "exited";
    case RunEnd::could_not_prepare:
      return "could_not_prepare";
    case RunEnd::could_not_start:
      return "could_not_start";
    case RunEnd::output_held_open:
      return "output_held_open";
    case RunEnd::capture_limit_reached:
      return "capture_limit_reached";
    case RunEnd::left_running:
      return "left_running";
    case RunEnd::interrupted:
      return "interrupted";
    case RunEnd::system_error:
      return "system_error";
  }
  return "unknown";  // a value outside the enumeration
}

}  // namespace platform
