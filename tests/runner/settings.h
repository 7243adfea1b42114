// How the runner takes each GoogleTest setting a caller may give, as an option after `--`
// (--gtest_NAME) or as a variable of its environment (GTEST_NAME, and the Bazel names GoogleTest
// also reads), and the plan of the run they make. Each program run holds one check, so a setting
// that changes which checks run, how often or in what order would select nothing there, or repeat
// one check alone: the runner applies those to the whole run itself, says so in the summary, and
// keeps them from the programs. A setting that changes only how the output looks passes on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace runner {

// A setting the runner will not apply, or a wrong one: said in one line, exit status 2.
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A setting as given: its value (none for a bare option) and where it came from, an option as
// written or the variable's name.
struct Setting {
  std::optional<std::string> value;
  std::string source;
};

// Reads a variable of the caller's environment.
using Environment = std::function<std::optional<std::string>(const std::string&)>;

// A check: its program and its name.
struct Check {
  std::string program;
  std::string name;

  [[nodiscard]] std::string full_name() const { return program + "." + name; }
  friend bool operator==(const Check&, const Check&) = default;
  // Spelled out: libc++ 14 has no three-way comparison of strings to default one from.
  friend bool operator<(const Check& a, const Check& b) {
    return std::tie(a.program, a.name) < std::tie(b.program, b.name);
  }
};

struct Report {
  std::string kind;  // "xml" or "json"
  std::filesystem::path path;
};

// One iteration of the run: its line ("iteration 2 of 3 (seed 8)", or none) and its checks in the
// order they run.
struct Iteration {
  std::optional<std::string> line;
  std::vector<Check> order;
};

// GoogleTest's bounds of a random seed: 1 to 99999, and 0 for one taken from the clock.
constexpr long kMaxRandomSeed = 99999;

// What the run does, decided from the GoogleTest settings given: which checks, how often, in what
// order, where its report goes; and the clauses of the summary that say so. `name` is the
// runner's name in messages, `hint` the command that calls it ("scripts/check-zib").
class Plan {
 public:
  Plan(const std::vector<std::string>& suite_options, const Environment& environment,
       const std::string& name, const std::string& hint, std::uint64_t clock_milliseconds);

  std::vector<std::string> passed_on;
  bool listing_only = false;
  bool help = false;
  std::optional<std::string> filter;
  bool also_disabled = false;
  long repeat = 1;
  bool fail_fast = false;
  std::string fail_fast_source;
  std::optional<long> seed;
  std::optional<Report> report;
  std::optional<std::pair<long, long>> shard;  // (index, total)
  std::optional<std::string> status_file;
  std::vector<std::string> clauses;

  // The variables the programs must not get: those of every setting applied here.
  [[nodiscard]] static std::vector<std::string> withheld_variables();
  // The checks this run holds, of those listed, in run order: disabled ones only when asked
  // for, then this shard's share, dealt as GoogleTest deals tests. Adds the shard's clause.
  [[nodiscard]] std::vector<Check> choose(std::vector<Check> listed);
  // Each iteration's checks in the order they run: shuffled as GoogleTest shuffles, the programs'
  // order and each program's checks, a new seed each iteration.
  [[nodiscard]] std::vector<Iteration> iterations(const std::vector<Check>& checks) const;

 private:
  std::string shard_source_;
};

// A flag as GoogleTest reads it: a bare option is on; an option's value is off when it starts
// with 0, f or F; a variable is off only as "0" (Bazel's fail-fast only on as "1").
[[nodiscard]] bool is_on(const std::optional<Setting>& setting);

// `checks` shuffled from `seed`: the programs' order, then each program's checks.
[[nodiscard]] std::vector<Check> shuffled(const std::vector<Check>& checks, long seed);

// The closest GoogleTest option to a mistyped one, for the answer: "--gtest_filter", or none.
[[nodiscard]] std::optional<std::string> nearest_option(const std::string& option);

}  // namespace runner
