#include "runner.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

#include "command_line.h"
#include "digest.h"
#include "platform/environment.h"
#include "platform/interruption.h"
#include "platform/path_text.h"
#include "platform/program.h"
#include "platform/self_path.h"
#include "platform/temp_home.h"
#include "platform/utf8.h"
#include "record.h"
#include "report.h"
#include "settings.h"
#include "verdict.h"

namespace runner {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPassed = 0;
constexpr int kFailed = 101;
constexpr int kUsage = 2;
constexpr int kSetup = 3;

// The check programs, in the order they run; each is named after its test suite.
const std::vector<std::string> kPrograms{"auto_pick_integration", "hook_contract"};
// After the time limit, how long the check gets to stop zib and remove its home.
constexpr std::chrono::seconds kStopGrace{15};
// After an interruption is passed on, how long a check program gets to clean up and end.
constexpr std::chrono::seconds kInterruptionGrace{10};
// How long a wait lasts at most before the runner looks at its programs again.
constexpr std::chrono::milliseconds kLookAgain{200};
// How long what a check program left running gets to end when asked, before it is killed.
constexpr std::chrono::milliseconds kLeftOverGrace{2000};
// The same once a second interruption asked for haste.
constexpr std::chrono::milliseconds kHurriedLeftOverGrace{300};
// How long what the runner killed with a program gets to finish dying before the runner looks
// for what the program left.
constexpr std::chrono::milliseconds kKilledSettle{100};
// How much of a console or report the runner reads: zib may have put anything in its place.
constexpr std::uintmax_t kReadLimit = std::uintmax_t{16} << 20;
// The prefixes of the check programs' temporary homes, this version's and earlier ones'.
const std::vector<std::string> kHomePrefixes{"zib-check-home-", "auto-pick-home-"};

// A problem the runner cannot get past: (exit status, message).
struct Stop {
  int status;
  std::string message;
};

// A file the runner's programs wrote, as far as it is a regular file and up to the limit: a link,
// a FIFO or a device in its place reads as nothing.
std::string read_bytes(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(path, error))) return {};
  std::ifstream file(path, std::ios::binary);
  std::string bytes(static_cast<std::size_t>(std::min(fs::file_size(path, error), kReadLimit)),
                    '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
  return bytes;
}

void print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void print_error(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

ZibFile look_at(const fs::path& path) {
  ZibFile file;
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  file.exists = fs::exists(status);
  file.folder = fs::is_directory(status);
  file.regular = fs::is_regular_file(status);
  file.executable =
      file.regular && (status.permissions() & (fs::perms::owner_exec | fs::perms::group_exec |
                                               fs::perms::others_exec)) != fs::perms::none;
  if (platform::executable_suffix() == std::string(".exe")) file.executable = file.regular;
  if (file.regular) {
    std::ifstream stream(path, std::ios::binary);
    char start[4] = {};
    stream.read(start, sizeof start);
    file.start.assign(start, static_cast<std::size_t>(stream.gcount()));
  }
  return file;
}

// What the runner was asked, and what it found on the way.
struct Run {
  Identity identity;
  Options options;
  fs::path programs;
  fs::path zib;
  Plan plan;
  platform::Command environment{""};  // the programs' environment, as edits of this one's
  fs::path workdir;  // holds the programs' working folders, each made empty for one program
  fs::path outputs;  // the consoles and reports: a folder of the runner's alone, never zib's
  bool colour = false;
  std::shared_ptr<const platform::TerminalModes> terminal;  // put back after each check
};

// A name not used before in this run, for a program's output files and working folder.
std::string fresh_name(const std::string& stem) {
  static std::size_t made = 0;
  return std::to_string(++made) + "-" + stem;
}

// An empty folder of its own for one program to work in: zib keeps its caller's working folder,
// and so may fill it or plant names in it.
fs::path fresh_working_folder(const Run& run, const std::string& name) {
  fs::path folder = run.workdir / name;
  std::error_code error;
  if (!fs::create_directory(folder, error) || error) {
    throw Stop{kSetup, run.identity.name + ": cannot make the folder " + platform::utf8_of(folder) +
                           " (" + error.message() + ")"};
  }
  return folder;
}

fs::path program_path(const Run& run, const std::string& program) {
  return run.programs / (program + platform::executable_suffix());
}

// A cross build's check programs run through its emulator (qemu), which CTest's registration
// names in ZIB_AUTO_PICK_PROGRAMS_EMULATOR, words between spaces.
std::vector<std::string> emulator_words() {
  std::vector<std::string> words;
  std::istringstream stream(platform::get_env("ZIB_AUTO_PICK_PROGRAMS_EMULATOR").value_or(""));
  for (std::string word; stream >> word;) words.push_back(word);
  // The layer starts a program by its path: a bare name is found on PATH, as a shell finds it.
  if (!words.empty()) {
    if (const std::optional<fs::path> found = platform::find_on_path(words.front())) {
      words.front() = platform::utf8_of(*found);
    }
  }
  return words;
}

platform::Command program_command(const Run& run, const std::string& program) {
  std::vector<std::string> words = emulator_words();
  words.push_back(platform::utf8_of(program_path(run, program)));
  platform::Command command(words.front());
  for (std::size_t at = 1; at < words.size(); ++at) command.arg(words[at]);
  for (const platform::EnvEdit& edit : run.environment.env_edits()) {
    if (edit.value) {
      command.set_env(edit.name, *edit.value);
    } else {
      command.remove_env(edit.name);
    }
  }
  return command;
}

// A program running one check (or the listing), its output in the working folder.
struct Running {
  std::size_t at = 0;  // its place in the run order
  Check check;
  fs::path console;
  fs::path report;
  fs::path folder;  // its working folder
  std::unique_ptr<platform::StartedProgram> program;
  std::optional<std::string> tracer;  // what traced it when its time ran out
  Clock::time_point started;
  Clock::time_point deadline;
  std::optional<Clock::time_point> kill_at;
  bool timed_out = false;
  bool killed = false;  // past the grace after its time limit, or at once when hurried
  bool interrupted = false;
  bool hurried = false;    // killed at a second interruption
  bool abandoned = false;  // asked to stop because the run could not go on
  // The names of the homes that lay in the temporary folder when it started: none of them is its.
  std::set<std::string> homes_before;
};

// The homes (and their lock files) in the temporary folder now, by name.
std::set<std::string> homes_now() {
  std::set<std::string> names;
  std::error_code error;
  fs::path folder;
  try {
    folder = platform::temporary_directory();
  } catch (const std::system_error&) {
    return names;
  }
  for (fs::directory_iterator each(folder, error), end; !error && each != end;
       each.increment(error)) {
    const std::string name = platform::utf8_of(each->path().filename());
    for (const std::string& prefix : kHomePrefixes) {
      if (name.starts_with(prefix)) names.insert(name);
    }
  }
  return names;
}

// Stops a program at its deadline, kills it past the grace; passes an interruption on once, and
// at a second one kills it at once.
void look_after(Running& running, Clock::time_point now) {
  if (platform::interruption_repeated() && !running.hurried) {
    running.hurried = true;
    running.killed = true;
    running.program->kill();
    return;
  }
  if (platform::interruption_pending() && !running.interrupted) {
    running.interrupted = true;
    running.program->pass_on_interruption();
    // Interrupted, the run is not to wait out the check's own limit: a program that does not end
    // when told (one that zib holds still) is killed after the grace of an interruption.
    const Clock::time_point by = now + kInterruptionGrace;
    running.kill_at = running.kill_at ? std::min(*running.kill_at, by) : by;
  }
  if (!running.kill_at && now >= running.deadline) {
    running.timed_out = true;
    running.tracer = running.program->tracer();
    running.program->ask_to_stop();  // the program kills zib, removes the home, then ends
    running.kill_at = now + kStopGrace;
  } else if (running.kill_at && now >= *running.kill_at) {
    running.killed = true;
    running.program->kill();
  }
}

// Asks a program to stop, as at its time limit, when the run cannot go on; kills it past the
// grace of an interruption.
void abandon(Running& running, Clock::time_point now) {
  if (running.abandoned) return;
  running.abandoned = true;
  running.program->ask_to_stop();
  const Clock::time_point by = now + kInterruptionGrace;
  running.kill_at = running.kill_at ? std::min(*running.kill_at, by) : by;
}

void wait_a_little(const std::vector<Running>& running, Clock::time_point now) {
  Clock::time_point next = now + kLookAgain;
  for (const Running& each : running) {
    next = std::min(next, each.kill_at.value_or(each.deadline));
  }
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
  platform::wait_for_programs(std::max(wait, std::chrono::milliseconds(1)));
}

Running start_check(const Run& run, const Check& check, std::size_t at) {
  Running running;
  running.at = at;
  running.check = check;
  const std::string name = fresh_name("check");
  running.report = run.outputs / (name + ".report.json");
  running.console = run.outputs / (name + ".console");
  running.folder = fresh_working_folder(run, name);
  platform::Command command = program_command(run, check.program);
  command.arg("--gtest_filter=" + check.full_name())
      .arg("--gtest_output=json:" + platform::utf8_of(running.report));
  for (const std::string& option : run.plan.passed_on) command.arg(option);
  if (run.plan.also_disabled) command.arg("--gtest_also_run_disabled_tests");
  running.homes_before = homes_now();
  running.started = Clock::now();
  running.deadline = running.started + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(run.options.timeout));
  try {
    running.program = std::make_unique<platform::StartedProgram>(
        platform::ProgramStart{command, running.folder, running.console, std::nullopt});
  } catch (const std::system_error& error) {
    throw Stop{kSetup, run.identity.name + ": " + error.what()};
  }
  return running;
}

std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Whether a signal that the runner neither sent nor passed on ended the program.
bool ended_by_another(const Running& running) {
  const std::optional<platform::ExitStatus> status = running.program->status();
  return status && status->kind == platform::ExitStatus::Kind::signalled && !running.timed_out &&
         !running.interrupted && !running.hurried && !running.abandoned;
}

// What befell the program while it ran, from how it ended and what it left running.
void add_troubles(const Running& running, const std::vector<std::string>& left_running,
                  Outcome& outcome) {
  for (const platform::ProgramStop& stop : running.program->stops()) {
    outcome.troubles.push_back(
        "the check program was stopped (" + platform::signal_name(stop.signal) + ") and resumed" +
        (stop.times > 1 ? ", " + std::to_string(stop.times) + " times" : ""));
  }
  if (running.tracer) {
    outcome.troubles.push_back("the check program was traced by " + *running.tracer);
  }
  if (ended_by_another(running)) {
    outcome.troubles.push_back("the check program was ended by " +
                               platform::signal_name(running.program->status()->code) +
                               ", which the runner did not send");
  }
  for (const std::string& process : left_running) {
    outcome.troubles.push_back("still running once the check program had ended, and ended: " +
                               process);
  }
}

// What of the check could not be removed: what its program recorded and noted, what a sweep
// after a program that did not clean up finds of the homes it could have made (not one that lay
// there before it started, nor one already named under another check), and its working folder.
void add_left_behind(const Running& running, bool swept, std::set<std::string>& named,
                     Outcome& outcome) {
  if (outcome.entry && outcome.entry->is_object()) {
    for (const char* property : {"zib_left_behind", "zib_kept_partial"}) {
      const Json value = outcome.entry->value(property, Json());
      for (const std::string& line :
           text_lines(value.is_string() ? value.get<std::string>() : "")) {
        outcome.left_behind.push_back(std::string(property) == "zib_kept_partial"
                                          ? "(the kept home is partial) " + line
                                          : line);
      }
    }
  }
  for (const std::string& line : text_lines(outcome.console)) {
    if (line.starts_with("note: ") && (line.find("could not be removed") != std::string::npos ||
                                       line.find("left for you to remove") != std::string::npos)) {
      outcome.left_behind.push_back(line.substr(6));
    }
  }
  if (swept) {
    for (const std::string& prefix : kHomePrefixes) {
      for (const platform::LeftBehind& item : platform::sweep_abandoned_homes(prefix)) {
        const std::string name = platform::utf8_of(item.path.filename());
        if (running.homes_before.contains(name) || !named.insert(name).second) continue;
        outcome.left_behind.push_back(platform::utf8_of(item.path) +
                                      " (a home the check program "
                                      "left, which could not be removed)");
      }
    }
  }
  if (!platform::remove_tree(running.folder)) {
    outcome.left_behind.push_back(platform::utf8_of(running.folder) +
                                  " (the check program's working folder)");
  }
}

// Why the runner ended the program before its check's verdict, if it did.
std::optional<std::string> cut_short_reason(const Running& running) {
  if (running.hurried) return "the run was interrupted again; the check program was killed at once";
  const std::string grace = std::to_string(kInterruptionGrace.count()) + " s";
  if (running.interrupted) {
    return running.killed ? "the run was interrupted; the check program did not end within " +
                                grace + " of being told and was killed"
                          : "the run was interrupted; the check program was told and ended";
  }
  if (running.abandoned) {
    return running.killed ? "the run could not go on; the check program did not end within " +
                                grace + " of being asked to stop and was killed"
                          : "the run could not go on; the check program was asked to stop and "
                            "ended";
  }
  return std::nullopt;
}

// `named`: the homes already named under a check of this run.
Outcome outcome_of(const Run& run, Running& running, std::set<std::string>& named) {
  run.terminal->restore();
  Outcome outcome;
  outcome.check = running.check;
  outcome.seconds = std::chrono::duration<double>(Clock::now() - running.started).count();
  outcome.cut_short = cut_short_reason(running);
  const std::vector<std::string> left_running =
      running.program->end_what_it_left(running.hurried ? kHurriedLeftOverGrace : kLeftOverGrace);
  outcome.console = platform::decode_utf8_lossy(read_bytes(running.console));
  const std::string report = read_bytes(running.report);
  if (!report.empty()) outcome.entry = read_report_entry(report);
  // A program that had finished its check when the runner's word reached it has its verdict.
  const std::optional<platform::ExitStatus> status = running.program->status();
  if (outcome.entry && status && status->kind == platform::ExitStatus::Kind::exited) {
    outcome.cut_short.reset();
  }
  add_troubles(running, left_running, outcome);
  outcome.stopped_cleanly = !running.killed && left_running.empty();
  // A program that did not clean up left its homes for the sweep.
  const bool cleaned_up = outcome.stopped_cleanly && outcome.entry && !ended_by_another(running);
  add_left_behind(running, !cleaned_up, named, outcome);
  outcome.verdict = verdict_of(running.timed_out, outcome.entry, !outcome.troubles.empty());
  return outcome;
}

// What the checks run made: the report's entries, the verdicts, how many fail-fast left out and
// which failed.
struct Results {
  std::vector<std::pair<std::string, Json>> entries;
  std::vector<Verdict> verdicts;
  std::vector<Check> not_run;
  std::vector<Check> failed;
};

// The checks of one iteration running side by side, and the outcomes not yet printed. Whatever
// ends the iteration (an interruption, a set-up error thrown while the next program starts), its
// end stops what still runs in steps, ends what each left and prints the verdicts of every check
// that finished, in run order, before the error goes on: no program outlives it unseen.
class RunningSet {
 public:
  RunningSet(const Run& run, const std::vector<Check>& order, Results& results)
      : run_(run), order_(order), results_(results), done_(order.size()) {}
  ~RunningSet() { wind_down(); }
  RunningSet(const RunningSet&) = delete;
  RunningSet& operator=(const RunningSet&) = delete;

  // Runs the checks, `jobs` at a time, printing each verdict in run order as soon as it and all
  // before it are done. Returns whether fail-fast stopped the run.
  bool run(unsigned jobs) {
    while (next_print_ < order_.size() && !(stopped_ && running_.empty())) {
      const bool interrupted = platform::interruption_pending();
      while (!interrupted && !stopped_ && next_start_ < order_.size() && running_.size() < jobs) {
        running_.push_back(start_check(run_, order_[next_start_], next_start_));
        ++next_start_;
      }
      const Clock::time_point now = Clock::now();
      reap_ended();
      for (Running& each : running_) look_after(each, now);
      if (platform::interruption_pending()) {
        if (running_.empty()) {
          print_every_outcome();
          throw platform::Interrupted{};
        }
        wait_a_little(running_, now);
        continue;
      }
      print_outcomes_in_turn();
      if (stopped_) {
        results_.not_run.insert(results_.not_run.end(),
                                order_.begin() + static_cast<long>(next_print_), order_.end());
        running_.clear();
        return true;
      }
      if (!running_.empty()) wait_a_little(running_, now);
    }
    return stopped_;
  }

 private:
  // Every program that has ended is reaped before what any of them left is looked for, and those
  // that a signal ended look first: a program that ended of itself has ended what zib started.
  void reap_ended() {
    std::vector<std::size_t> ended;
    for (std::size_t at = 0; at < running_.size(); ++at) {
      if (running_[at].program->ended()) ended.push_back(at);
    }
    // What was killed with a program (the tracer that held it) may still be dying: a moment
    // lets it end, so that it is not named as left running, under whichever check looks first.
    if (std::any_of(ended.begin(), ended.end(),
                    [this](std::size_t at) { return running_[at].killed; })) {
      platform::wait_for_programs(kKilledSettle);
    }
    std::stable_partition(ended.begin(), ended.end(), [this](std::size_t at) {
      return running_[at].program->status()->kind == platform::ExitStatus::Kind::signalled;
    });
    for (const std::size_t at : ended) {
      done_[running_[at].at] = outcome_of(run_, running_[at], named_homes_);
    }
    std::erase_if(running_, [](const Running& each) { return each.program->status().has_value(); });
  }

  void print_outcome(const Outcome& outcome) {
    print(verdict_text(outcome, run_.options.timeout, run_.colour));
    results_.entries.emplace_back(outcome.check.program,
                                  report_entry(outcome, run_.options.timeout));
    results_.verdicts.push_back(outcome.verdict);
    if (!counts_as_passed(outcome.verdict)) results_.failed.push_back(outcome.check);
  }

  void print_outcomes_in_turn() {
    while (!stopped_ && next_print_ < order_.size() && done_[next_print_]) {
      const Outcome& outcome = *done_[next_print_];
      print_outcome(outcome);
      ++next_print_;
      if (run_.plan.fail_fast && !counts_as_passed(outcome.verdict)) stopped_ = true;
    }
  }

  // At the run's end before its checks' end: every check that finished, whatever came before it.
  void print_every_outcome() {
    for (; next_print_ < order_.size(); ++next_print_) {
      if (done_[next_print_]) print_outcome(*done_[next_print_]);
    }
  }

  // Stops what still runs, as an interruption would, and prints what finished. Never throws: it
  // runs while an error unwinds.
  void wind_down() noexcept {
    try {
      while (!running_.empty()) {
        const Clock::time_point now = Clock::now();
        reap_ended();
        for (Running& each : running_) {
          abandon(each, now);
          look_after(each, now);
        }
        if (!running_.empty()) wait_a_little(running_, now);
      }
      print_every_outcome();
    } catch (...) {
      // What could not be looked after is killed as each program goes.
      running_.clear();
    }
  }

  const Run& run_;
  const std::vector<Check>& order_;
  Results& results_;
  std::vector<std::optional<Outcome>> done_;
  std::vector<Running> running_;
  std::set<std::string> named_homes_;
  std::size_t next_start_ = 0;
  std::size_t next_print_ = 0;
  bool stopped_ = false;
};

bool run_iteration(const Run& run, const std::vector<Check>& order, unsigned jobs,
                   Results& results) {
  RunningSet set(run, order, results);
  return set.run(jobs);
}

// The output of one listing program, run to its end.
struct Listed {
  int exit_code = 0;
  std::string out;
  std::string err;
};

// Runs each program with `options` in the working folder, side by side, under the time limit.
std::vector<Listed> run_programs(const Run& run, const std::vector<std::string>& programs,
                                 const std::vector<std::string>& options) {
  std::vector<Running> running;
  // One folder for them all, so that the notes they write of it are the same.
  const fs::path folder = fresh_working_folder(run, fresh_name("listing"));
  for (std::size_t at = 0; at < programs.size(); ++at) {
    platform::Command command = program_command(run, programs[at]);
    for (const std::string& option : options) command.arg(option);
    Running each;
    each.at = at;
    const std::string name = fresh_name(programs[at]);
    each.console = run.outputs / (name + ".out");
    each.report = run.outputs / (name + ".err");
    each.folder = folder;
    each.started = Clock::now();
    each.deadline = each.started + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(run.options.timeout));
    try {
      each.program = std::make_unique<platform::StartedProgram>(
          platform::ProgramStart{command, each.folder, each.console, each.report});
    } catch (const std::system_error& error) {
      throw Stop{kSetup, run.identity.name + ": " + error.what()};
    }
    running.push_back(std::move(each));
  }
  for (;;) {
    const Clock::time_point now = Clock::now();
    bool all_ended = true;
    for (Running& each : running) {
      if (!each.program->ended()) {
        all_ended = false;
        look_after(each, now);
      }
    }
    if (all_ended) break;
    wait_a_little(running, now);
  }
  if (platform::interruption_pending()) throw platform::Interrupted{};
  std::vector<Listed> listed;
  for (Running& each : running) {
    const std::optional<platform::ExitStatus> status = each.program->status();
    listed.push_back(
        {status && status->kind == platform::ExitStatus::Kind::exited ? status->code : -1,
         platform::decode_utf8_lossy(read_bytes(each.console)),
         platform::decode_utf8_lossy(read_bytes(each.report))});
  }
  (void)platform::remove_tree(folder);
  return listed;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// The checks the filter selects, in the order they run, and the notes the programs wrote on
// stderr before any check (each program writes the same ones). Listed in the checks' own
// working folder, so that a note names what the checks will give zib.
std::pair<std::vector<Check>, std::vector<std::string>> selected_checks(const Run& run) {
  std::vector<std::string> options;
  if (run.plan.filter) options.push_back("--gtest_filter=" + *run.plan.filter);
  options.insert(options.end(), run.plan.passed_on.begin(), run.plan.passed_on.end());
  std::vector<std::string> listing{"--gtest_list_tests"};
  listing.insert(listing.end(), options.begin(), options.end());
  const std::vector<Listed> listed = run_programs(run, kPrograms, listing);
  std::vector<Check> checks;
  std::vector<std::string> notes;
  for (std::size_t at = 0; at < kPrograms.size(); ++at) {
    if (listed[at].exit_code != 0) {
      throw Stop{kUsage, run.identity.name + ": the suite refused these options: " +
                             joined(options) + "\n" + listed[at].out + listed[at].err};
    }
    for (const std::string& line : lines_of(listed[at].out)) {
      if (!line.starts_with("  ")) continue;
      const std::size_t first = line.find_first_not_of(' ');
      const std::size_t last = line.find_last_not_of(" \t");
      checks.push_back({kPrograms[at], line.substr(first, last - first + 1)});
    }
    for (const std::string& line : lines_of(listed[at].err)) {
      if (line.starts_with("note: ") &&
          std::find(notes.begin(), notes.end(), line) == notes.end()) {
        notes.push_back(line);
      }
    }
  }
  return {checks, notes};
}

void list_checks(const std::vector<Check>& checks) {
  std::string text;
  std::string program;
  for (const Check& check : checks) {
    if (check.program != program) {
      program = check.program;
      text += program + ".\n";
    }
    text += "  " + check.name + "\n";
  }
  print(text);
}

// A runner that shards asks for this file to learn that the program shards: GoogleTest makes it
// whenever it is named, so the runner does.
void touch_shard_status_file(const std::string& path) {
  std::ofstream file(platform::path_from_utf8(path), std::ios::binary | std::ios::trunc);
  if (!file) {
    throw Refusal("GTEST_SHARD_STATUS_FILE=" + path + ": cannot write it (" +
                  std::generic_category().message(errno) + ")");
  }
}

void write_report(const Report& report, const Results& results, std::optional<long> seed) {
  std::error_code ignored;
  fs::create_directories(report.path.parent_path(), ignored);
  std::ofstream file(report.path, std::ios::binary | std::ios::trunc);
  file << (report.kind == "json" ? json_report(results.entries, seed)
                                 : xml_report(results.entries, seed));
}

// The checks of the last run's record, when asked to rerun those: one line says when there is
// no record, and every selected check runs.
std::vector<Check> rerun_choice(const Run& run, std::vector<Check> checks) {
  if (!run.options.rerun_failed) return checks;
  const fs::path record = *run.options.record;
  const std::optional<std::vector<std::string>> failed = read_record(record);
  if (!failed) {
    print_error(run.identity.name + ": no record of an earlier run's failed checks (" +
                platform::utf8_of(record) + "); running every check selected\n");
    return checks;
  }
  const std::set<std::string> names(failed->begin(), failed->end());
  std::erase_if(checks, [&](const Check& check) { return !names.contains(check.full_name()); });
  if (checks.empty()) {
    throw Stop{kPassed, run.identity.name + ": no check selected failed in the last run (" +
                            platform::utf8_of(record) + "); nothing to rerun"};
  }
  return checks;
}

int check(Run& run) {
  std::vector<Check> checks;
  try {
    if (run.plan.status_file) touch_shard_status_file(*run.plan.status_file);
    auto [listed, notes] = selected_checks(run);
    checks = run.plan.choose(std::move(listed));
    for (const std::string& note : notes) print_error(note + "\n");
  } catch (const Refusal& refusal) {
    throw Stop{kUsage, run.identity.name + ": " + refusal.what()};
  }
  if (run.plan.listing_only) {
    list_checks(checks);
    return kPassed;
  }
  if (checks.empty()) {
    const std::string chosen = run.plan.filter ? "--gtest_filter=" + *run.plan.filter : "";
    const std::string shard =
        run.plan.shard ? " in shard " + std::to_string(run.plan.shard->first) + " of " +
                             std::to_string(run.plan.shard->second) + " (numbered from 0)"
                       : "";
    throw Stop{kUsage, run.identity.name + ": no check matches " + chosen + shard +
                           "; list them with: " + run.identity.hint + " -- --gtest_list_tests"};
  }
  checks = rerun_choice(run, std::move(checks));
  // Fail-fast stops at the first failure in run order: one check at a time, so that none runs
  // past it.
  const unsigned jobs =
      run.plan.fail_fast ? 1
                         : (run.options.jobs != 0 ? run.options.jobs : platform::processor_count());
  print("checking " + platform::utf8_of(run.zib) + " (time limit " +
        seconds_text(run.options.timeout) + " s per check)\n");
  Results results;
  bool stopped = false;
  for (const Iteration& iteration : run.plan.iterations(checks)) {
    if (stopped) {
      results.not_run.insert(results.not_run.end(), iteration.order.begin(), iteration.order.end());
      continue;
    }
    if (iteration.line) print(*iteration.line + "\n");
    stopped = run_iteration(run, iteration.order, jobs, results);
  }
  for (const Check& left_out : results.not_run) {
    results.entries.emplace_back(left_out.program, not_run_entry(left_out));
  }
  if (run.plan.report) write_report(*run.plan.report, results, run.plan.seed);
  if (run.options.record) write_record(*run.options.record, results.failed);
  print(summary_line(results.verdicts, run.plan.clauses, run.plan.fail_fast,
                     run.plan.fail_fast_source, results.not_run.size()) +
        "\n");
  if (!std::all_of(results.verdicts.begin(), results.verdicts.end(), counts_as_passed)) {
    return kFailed;
  }
  // CTest tells a skipped test by its exit status alone: a pattern in the output could be one
  // that zib printed.
  const bool all_skipped = !results.verdicts.empty() &&
                           std::all_of(results.verdicts.begin(), results.verdicts.end(),
                                       [](Verdict verdict) { return verdict == Verdict::skipped; });
  return run.options.ctest && all_skipped ? kAllSkippedStatus : kPassed;
}

void show_suite_help(const Run& run) {
  const std::vector<Listed> shown = run_programs(run, {kPrograms.front()}, {"--help"});
  print(shown.front().out);
}

std::optional<std::string> variable(const std::string& name) { return platform::get_env(name); }

// Under CTest each test runs one check: a CI job's shard variables would leave that check out of
// every shard but one, and fail the test there, so they are CTest's own run's to mind.
std::optional<std::string> variable_under_ctest(const std::string& name) {
  if (name == "GTEST_TOTAL_SHARDS" || name == "GTEST_SHARD_INDEX" ||
      name == "GTEST_SHARD_STATUS_FILE") {
    return std::nullopt;
  }
  return variable(name);
}

std::uint64_t clock_milliseconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

platform::Command programs_environment(const Run& run) {
  platform::Command edits("");
  for (const std::string& withheld : Plan::withheld_variables()) edits.remove_env(withheld);
  edits.set_env("TEST_BIN_EXE_zib", platform::utf8_of(run.zib));
  edits.remove_env("ZIB_CHECK_LOCATOR_HELP");
  if (run.options.keep_home) edits.set_env("ZIB_CHECK_KEEP_HOME", "1");
  return edits;
}

// The prefix of the working folder's name: the runner's, but for one that names auto-pick, which
// the checks would note as a folder zib may not name.
std::string workdir_prefix(const Identity& identity) {
  std::string lowered = identity.name;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered.find("auto-pick") == std::string::npos ? identity.name + "-" : "zib-checks-";
}

int run_checked(Run& run) {
  run.environment = programs_environment(run);
  // The working folder of every check, and of the listing before them; those of runners that
  // were killed outright go first.
  platform::sweep_abandoned_homes(workdir_prefix(run.identity));
  const platform::TempHome workdir(workdir_prefix(run.identity));
  run.workdir = workdir.path();
  run.outputs = run.workdir / "outputs";
  std::error_code error;
  fs::create_directory(run.outputs, error);
  if (!error) fs::permissions(run.outputs, fs::perms::owner_all, error);
  if (error) {
    throw Stop{kSetup, run.identity.name + ": cannot make the folder " +
                           platform::utf8_of(run.outputs) + " (" + error.message() + ")"};
  }
  if (run.plan.help) {
    show_suite_help(run);
    return kPassed;
  }
  return check(run);
}

fs::path programs_folder(const Options& options) {
  if (options.programs) return fs::absolute(*options.programs);
  const std::optional<fs::path> self = platform::executable_path();
  if (!self) throw UsageError("cannot tell where this program lies, nor so its check programs");
  return self->parent_path();
}

fs::path zib_of(const Options& options, const fs::path& programs, const Identity& identity) {
  if (options.zib) {
    // Under CTest the registration knows how to get a zib there: the target to build first, or
    // the option that names another.
    const std::optional<std::string> help = platform::get_env("ZIB_CHECK_LOCATOR_HELP");
    if (options.ctest && help && !look_at(platform::path_from_utf8(*options.zib)).regular) {
      throw Stop{kUsage, identity.name + ": no zib at " + *options.zib + "; " + *help};
    }
    return checked_zib(*options.zib, platform::find_on_path(*options.zib), look_at);
  }
  fs::path reference = programs / (std::string("zib") + platform::executable_suffix());
  if (!look_at(reference).regular) {
    throw UsageError("name the zib to check (no reference zib lies beside " + identity.name + ")");
  }
  return reference;
}

// Each check program must be the one built beside this runner: a program changed since, by
// accident or by a zib that overwrote it, would hand its verdicts to every later run.
void verify_programs(const fs::path& programs, const Identity& identity) {
  const fs::path record = programs / kDigestsFile;
  const std::optional<std::map<std::string, std::string>> digests =
      look_at(record).regular ? read_digests(record) : std::nullopt;
  if (!digests) {
    throw Stop{kSetup, identity.name + ": the record of the check programs' digests, " +
                           kDigestsFile + ", is missing from " + platform::utf8_of(programs) +
                           "; rebuild them, or unpack the archive again"};
  }
  for (const std::string& program : kPrograms) {
    const std::string file = program + platform::executable_suffix();
    const auto recorded = digests->find(file);
    const std::optional<std::string> digest = file_sha256(programs / file);
    if (recorded == digests->end() || !digest || *digest != recorded->second) {
      throw Stop{kSetup, identity.name + ": " + program +
                             " is not the program that was built beside this runner (its SHA-256 "
                             "differs from " +
                             kDigestsFile + "); rebuild it, or unpack the archive again"};
    }
  }
}

}  // namespace

int run(const std::vector<std::string>& arguments, const std::string& version) {
  const Identity identity = identity_of(arguments.empty() ? "" : arguments.front());
  try {
    Options options;
    fs::path programs;
    fs::path zib;
    try {
      options = parse_options({arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end()});
      if (options.help) {
        print(help_text(identity));
        return kPassed;
      }
      if (options.version) {
        print("zib-auto-pick " + version + "\n");
        return kPassed;
      }
      programs = programs_folder(options);
      zib = zib_of(options, programs, identity);
    } catch (const UsageError& error) {
      print_error(identity.name + ": " + error.what() + "\n" + usage_line(identity) +
                  " (see --help)\n");
      return kUsage;
    }
    // Under CTest the tests end side by side and in any order, and a record of the last one alone
    // is no record of the run: --rerun-failed is CTest's own there (ctest --rerun-failed).
    if (!options.record && !options.ctest) options.record = default_record(variable);
    std::optional<Plan> plan;
    try {
      plan.emplace(options.suite_options, options.ctest ? variable_under_ctest : variable,
                   identity.name, identity.hint, clock_milliseconds());
    } catch (const Refusal& refusal) {
      print_error(identity.name + ": " + refusal.what() + "\n");
      return kUsage;
    }
    for (const std::string& program : kPrograms) {
      if (!look_at(programs / (program + platform::executable_suffix())).regular) {
        throw Stop{kSetup, identity.name + ": the check program " + program + " is missing from " +
                               platform::utf8_of(programs) + "; it comes beside " + identity.name};
      }
    }
    verify_programs(programs, identity);
    Run run{identity,   options,
            programs,   zib,
            *plan,      platform::Command(""),
            fs::path(), fs::path(),
            false,      std::make_shared<const platform::TerminalModes>()};
    run.colour = !platform::get_env("NO_COLOR") && platform::output_takes_colour();
    return run_checked(run);
  } catch (const Stop& stop) {
    if (!stop.message.empty()) print_error(stop.message + "\n");
    return stop.status;
  } catch (const std::system_error& error) {
    print_error(identity.name + ": " + error.what() + "\n");
    return kSetup;
  } catch (const std::exception& error) {
    // Whatever zib made of the files the runner reads: one line, never a crash.
    print_error(identity.name + ": " + error.what() + "\n");
    return kSetup;
  }
}

}  // namespace runner
