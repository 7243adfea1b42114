// A check's verdict, from how its program ended and what it wrote, and the lines that say it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "report.h"
#include "settings.h"

namespace runner {

enum class Verdict { passed, failed, skipped, timeout, broken };

struct Outcome {
  Check check;
  Verdict verdict = Verdict::broken;
  std::optional<Json> entry;  // the check's testcase in its program's report
  std::string console;        // what the program printed, UTF-8
  double seconds = 0;
  // What befell the check's program, or what it left, that fails the check whatever the check's
  // own verdict: a line each.
  std::vector<std::string> troubles;
  // The homes, locks and folders of the check that could not be removed, and the copy of a home
  // kept only in part: named under every verdict, a line each.
  std::vector<std::string> left_behind;
  // Whether the program, asked to stop at the time limit, ended of itself within the grace with
  // nothing left running: only then did it stop zib and all zib started.
  bool stopped_cleanly = true;
  // Why the runner ended the check's program before its verdict, for a reason not the check's
  // (an interruption, a set-up error): then the check has no verdict of its own.
  std::optional<std::string> cut_short;
};

// The verdict of a check whose program ended (or was stopped at its limit) with this report;
// `troubled`, when something befell the program (Outcome::troubles), fails a check that passed.
[[nodiscard]] Verdict verdict_of(bool timed_out, const std::optional<Json>& entry, bool troubled);

[[nodiscard]] bool counts_as_passed(Verdict verdict);

// The lines printed for the check: the verdict line, and under a failure what the check explains,
// the command that reruns zib and the home kept; for a check cut short, why, and what its program
// left. `colour` colours the verdict's word.
[[nodiscard]] std::string verdict_text(const Outcome& outcome, double timeout, bool colour);

// The check's testcase in the merged report.
[[nodiscard]] Json report_entry(const Outcome& outcome, double timeout);

// "9 passed, 1 failed, 10 skipped; CLAUSES...; fail-fast: N not run"
[[nodiscard]] std::string summary_line(const std::vector<Verdict>& verdicts,
                                       const std::vector<std::string>& clauses, bool fail_fast,
                                       const std::string& fail_fast_source, std::size_t not_run);

}  // namespace runner
