/*
 * Turns what is known of an ended check into a verdict, then words it as printed lines, as a
 * testcase for the merged report and as a share of the closing counts. The verdict is settled
 * first and stored in the Outcome; verdict_text and report_entry then switch on it. They read the
 * entry untested where verdict_of gives that verdict only with an entry, so the two fields must
 * belong together. The helpers that append lines add nothing when they have nothing to say, and no
 * state is kept between calls.
 */
#include "verdict.h"

#include <algorithm>
#include <cstdio>

namespace runner {

namespace {

// Nine columns, the width of "PASSED" and its three spaces or "TIMEOUT" and its two, so details
// line up under the check's name.
constexpr const char* kIndent = "         ";

std::string coloured(const std::string& word, const char* colour, bool on) {
  return on ? std::string("\033[") + colour + "m" + word + "\033[0m" : word;
}

// A string is taken as written, with its unit if it has one; another type is printed as JSON, and
// a missing time as "?".
std::string time_of(const std::optional<Json>& entry) {
  if (!entry || !entry->contains("time")) return "?";
  const Json& time = (*entry)["time"];
  return time.is_string() ? time.get<std::string>() : time.dump();
}

// Indents each line by itself: "a\n\nb\n" gives three lines, the middle one blank, and the final
// newline opens no fourth. Empty text adds nothing.
void add_lines(std::string& text, const std::string& lines) {
  std::size_t from = 0;
  while (from < lines.size()) {
    std::size_t end = lines.find('\n', from);
    if (end == std::string::npos) end = lines.size();
    text += kIndent + lines.substr(from, end - from) + "\n";
    from = end + 1;
  }
}

// A missing entry, a missing member and one that is not a string all give "", which callers take
// as nothing to print.
std::string text_member(const std::optional<Json>& entry, const char* name) {
  if (!entry || !entry->contains(name) || !(*entry)[name].is_string()) return "";
  return (*entry)[name].get<std::string>();
}

// Under a failed check: what the check explains of the failure, the command that reruns zib as
// the check last ran it, and the home kept for it.
void add_run_details(std::string& text, const std::optional<Json>& entry) {
  add_lines(text, text_member(entry, "zib_explanation"));
  if (const std::string reproduce = text_member(entry, "zib_reproduce"); !reproduce.empty()) {
    text += std::string(kIndent) + "reproduce: " + reproduce + "\n";
  }
  if (const std::string home = text_member(entry, "zib_kept_home"); !home.empty()) {
    text += std::string(kIndent) + "home: " + home + "\n";
  }
}

// Each trouble must already be a single line: unlike add_lines, this does not split, so text after
// an inner newline would lose its indent.
void add_troubles(std::string& text, const Outcome& outcome) {
  for (const std::string& line : outcome.troubles) text += std::string(kIndent) + line + "\n";
}

void add_left_behind(std::string& text, const Outcome& outcome) {
  for (const std::string& line : outcome.left_behind) {
    text += std::string(kIndent) + "left behind: " + line + "\n";
  }
}

// As the runner measured it, for a check without a time of its own in its report.
std::string seconds_taken(const Outcome& outcome) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", outcome.seconds);
  return seconds;
}

}  // namespace

// The order decides. A timeout wins even over an entry with failures, and a troubled check without
// an entry is broken, not failed. So passed, failed and skipped always come with an entry that is
// an object.
Verdict verdict_of(bool timed_out, const std::optional<Json>& entry, bool troubled) {
  if (timed_out) return Verdict::timeout;
  // Whatever the entry says of itself, a check with a trouble of its own fails.
  if (troubled && entry && entry->is_object()) return Verdict::failed;
  if (!entry || !entry->is_object()) return Verdict::broken;
  // An empty "failures" array does not fail the check.
  if (entry->contains("failures") && !(*entry)["failures"].empty()) return Verdict::failed;
  return entry->value("result", "") == "SKIPPED" ? Verdict::skipped : Verdict::passed;
}

bool counts_as_passed(Verdict verdict) {
  return verdict == Verdict::passed || verdict == Verdict::skipped;
}

std::string verdict_text(const Outcome& outcome, double timeout, bool colour) {
  const std::string name = outcome.check.full_name();
  std::string text;
  // Comes before the switch because a check cut short has no verdict of its own: the stored one,
  // broken by default, must not be printed.
  if (outcome.cut_short) {
    text = coloured("INTERRUPTED", "33", colour) + "  " + name + " (" + seconds_taken(outcome) +
           "s)\n";
    text += std::string(kIndent) + *outcome.cut_short + "\n";
    add_troubles(text, outcome);
    add_left_behind(text, outcome);
    return text;
  }
  switch (outcome.verdict) {
    case Verdict::passed:
      text =
          coloured("PASSED", "32", colour) + "   " + name + " (" + time_of(outcome.entry) + ")\n";
      add_left_behind(text, outcome);
      break;
    case Verdict::failed:
      text =
          coloured("FAILED", "31", colour) + "   " + name + " (" + time_of(outcome.entry) + ")\n";
      // A check failed only by its troubles may have no "failures"; the empty array then makes the
      // loop do nothing.
      for (const Json& failure : outcome.entry->value("failures", Json::array())) {
        if (failure.is_object()) add_lines(text, failure.value("failure", ""));
      }
      add_troubles(text, outcome);
      add_run_details(text, outcome.entry);
      add_left_behind(text, outcome);
      break;
    case Verdict::skipped:
      text = coloured("SKIPPED", "33", colour) + "  " + name + ": " + skip_reason(outcome.console) +
             "\n";
      add_left_behind(text, outcome);
      break;
    case Verdict::timeout: {
      // The runner's own measure, since a program stopped at its limit may have left no entry to
      // take a time from.
      text =
          coloured("TIMEOUT", "31", colour) + "  " + name + " (" + seconds_taken(outcome) + "s)\n";
      text += std::string(kIndent) + timeout_message(timeout, outcome.stopped_cleanly) + "\n";
      add_troubles(text, outcome);
      add_run_details(text, outcome.entry);
      add_left_behind(text, outcome);
      break;
    }
    case Verdict::broken:
      text =
          coloured("BROKEN", "31", colour) + "   " + name + ": the program ended without a verdict";
      // With troubles, they and the leftovers come before the console text, which then needs its
      // own "its output" heading.
      if (!outcome.troubles.empty()) {
        text += "\n";
        add_troubles(text, outcome);
        add_left_behind(text, outcome);
        text += std::string(kIndent) + "its output";
      }
      text += ":\n" + outcome.console;
      // The leftovers were already printed above if there were troubles, so this adds them only
      // otherwise. Console text may end in mid-line, hence the newline first.
      if (outcome.troubles.empty() && !outcome.left_behind.empty()) {
        if (!text.ends_with('\n')) text += "\n";
        add_left_behind(text, outcome);
      }
      break;
  }
  return text;
}

Json report_entry(const Outcome& outcome, double timeout) {
  switch (outcome.verdict) {
    case Verdict::timeout:
      return timeout_entry(outcome.check, outcome.entry, timeout, outcome.stopped_cleanly);
    case Verdict::skipped:
      return skipped_entry(*outcome.entry, outcome.console);
    case Verdict::broken: {
      std::string troubles;
      for (const std::string& line : outcome.troubles) troubles += line + "\n";
      return broken_entry(outcome.check, troubles + outcome.console);
    }
    default:
      break;
  }
  // Only passed and failed get here, both with an entry. The copy leaves the outcome as it was.
  Json entry = *outcome.entry;
  if (outcome.troubles.empty()) return entry;
  // A check whose program was stopped, or which left something running, fails as such.
  std::string failure = outcome.check.full_name() + ":";
  for (const std::string& line : outcome.troubles) failure += "\n" + line;
  // Anything but an array is replaced, as push_back would throw on, say, a string.
  if (!entry.contains("failures") || !entry["failures"].is_array())
    entry["failures"] = Json::array();
  entry["failures"].push_back(Json{{"failure", failure}, {"type", ""}});
  // A check that skipped itself but had a trouble counts as failed, so both marks of a skip must
  // go, or the report would contradict the printed verdict.
  entry.erase("skipped");
  entry["result"] = "COMPLETED";
  return entry;
}

std::string summary_line(const std::vector<Verdict>& verdicts,
                         const std::vector<std::string>& clauses, bool fail_fast,
                         const std::string& fail_fast_source, std::size_t not_run) {
  const auto count = [&](Verdict verdict) {
    return static_cast<std::size_t>(std::count(verdicts.begin(), verdicts.end(), verdict));
  };
  const std::size_t passed = count(Verdict::passed);
  const std::size_t skipped = count(Verdict::skipped);
  // Failed is the remainder, so it takes in timeouts and broken checks: 7 passed, 1 skipped, 1
  // timeout and 1 broken give "7 passed, 2 failed, 1 skipped".
  std::string line = std::to_string(passed) + " passed, " +
                     std::to_string(verdicts.size() - passed - skipped) + " failed";
  if (skipped > 0) line += ", " + std::to_string(skipped) + " skipped";
  for (const std::string& clause : clauses) line += "; " + clause;
  if (fail_fast)
    line += "; fail-fast" + fail_fast_source + ": " + std::to_string(not_run) + " not run";
  return line;
}

}  // namespace runner
