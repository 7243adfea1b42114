/*
 * Turns the GoogleTest options after `--` and the matching environment variables into a Plan: what
 * to run, in which order, which shard, where to report, and the clauses that describe those
 * choices. One table of known settings drives it, saying for each whether it is passed on,
 * honoured or refused. The constructor gathers both sources into a map, throws Refusal on the
 * first setting it cannot accept, then reads each field from that map. Afterwards choose() cuts a
 * list of checks down to those wanted and adds the shard's clause, and iterations() lays a list
 * out once per repeat, shuffled if there is a seed.
 */
#include "settings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <random>
#include <string_view>

namespace runner {

namespace {

namespace fs = std::filesystem;

// pass_on: the option goes to passed_on and its variables are not withheld. honoured: the plan
// acts on the setting itself, and its variables are withheld. refused: Refusal is thrown if the
// setting ends up switched on; its variables are withheld too, so one set to "0" is accepted but
// still listed.
enum class Treatment { pass_on, honoured, refused };

// The views point at string literals in the table, so they stay valid for the whole run.
struct Known {
  std::string_view name;
  Treatment treatment;
  // Other variables GoogleTest reads it from.
  std::vector<std::string_view> other_variables;
  // Why it is refused, with {} for the runner's name.
  std::string_view why;
};

// Names are lower case without a prefix: setting_variables() derives the GTEST_ variable from them
// and nearest_option() the --gtest_ option. Row order matters in one place, where two names are
// equally near to a mistyped option and the earlier row is suggested.
const std::vector<Known>& known_settings() {
  static const std::vector<Known> table{
      {"filter", Treatment::honoured, {"TESTBRIDGE_TEST_ONLY"}, ""},
      {"also_run_disabled_tests", Treatment::honoured, {}, ""},
      {"repeat", Treatment::honoured, {}, ""},
      {"shuffle", Treatment::honoured, {}, ""},
      {"random_seed", Treatment::honoured, {}, ""},
      {"fail_fast", Treatment::honoured, {"TESTBRIDGE_TEST_RUNNER_FAIL_FAST"}, ""},
      {"output", Treatment::honoured, {"XML_OUTPUT_FILE"}, ""},
      {"list_tests", Treatment::honoured, {}, ""},
      {"total_shards", Treatment::honoured, {}, ""},
      {"shard_index", Treatment::honoured, {}, ""},
      {"shard_status_file", Treatment::honoured, {}, ""},
      {"flagfile",
       Treatment::refused,
       {},
       "{} reads no flag file; give its options after -- instead"},
      {"break_on_failure",
       Treatment::refused,
       {},
       "it stops a failed check in a debugger, and {} runs each check without one"},
      {"throw_on_failure",
       Treatment::refused,
       {},
       "it ends a failed check's program before its report is written"},
      {"brief", Treatment::pass_on, {}, ""},
      {"catch_exceptions", Treatment::pass_on, {}, ""},
      {"color", Treatment::pass_on, {}, ""},
      {"death_test_style", Treatment::pass_on, {}, ""},
      {"death_test_use_fork", Treatment::pass_on, {}, ""},
      {"fail_if_no_test_linked", Treatment::pass_on, {}, ""},
      {"fail_if_no_test_selected", Treatment::pass_on, {}, ""},
      {"install_failure_signal_handler", Treatment::pass_on, {}, ""},
      {"print_time", Treatment::pass_on, {}, ""},
      {"print_utf8", Treatment::pass_on, {}, ""},
      {"recreate_environments_when_repeating", Treatment::pass_on, {}, ""},
      {"show_internal_stack_frames", Treatment::pass_on, {}, ""},
      {"stack_trace_depth", Treatment::pass_on, {}, ""},
      {"stream_result_to", Treatment::pass_on, {}, ""},
  };
  return table;
}

// Settings GoogleTest reads from its environment alone, and from its command line alone.
bool variable_only(std::string_view name) {
  // As command-line options these names are refused like unknown ones, though the table has them,
  // and nearest_option() never suggests them.
  return name == "total_shards" || name == "shard_index" || name == "shard_status_file";
}
bool option_only(std::string_view name) { return name == "list_tests"; }

// --gtest_help has to be recognised here, before options are looked up: the table has no "help"
// row, so it would otherwise be refused as unknown.
const std::array<std::string_view, 5> kHelpOptions{"--help", "-h", "-?", "/?", "--gtest_help"};

bool is_help(std::string_view option) {
  return std::find(kHelpOptions.begin(), kHelpOptions.end(), option) != kHelpOptions.end();
}

// The pointer leads into the static table, which never changes, so it stays valid. Null means no
// such setting.
const Known* known(std::string_view name) {
  for (const Known& setting : known_settings()) {
    if (setting.name == name) return &setting;
  }
  return nullptr;
}

std::string upper(std::string_view text) {
  std::string result(text);
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char may hold.
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

// The order is the order of precedence: the GTEST_ variable comes first, then the others. "filter"
// gives GTEST_FILTER, then TESTBRIDGE_TEST_ONLY; an option-only setting gives none.
std::vector<std::string> setting_variables(const Known& setting) {
  if (option_only(setting.name)) return {};
  std::vector<std::string> variables{"GTEST_" + upper(setting.name)};
  for (const std::string_view other : setting.other_variables) variables.emplace_back(other);
  return variables;
}

// Replaces the first {} and no later one; a text without {} comes back unchanged.
std::string with_name(std::string_view text, const std::string& name) {
  std::string result(text);
  const std::size_t at = result.find("{}");
  if (at != std::string::npos) result.replace(at, 2, name);
  return result;
}

using Given = std::map<std::string, Setting>;

std::optional<Setting> given_of(const Given& given, const std::string& name) {
  const auto found = given.find(name);
  if (found == given.end()) return std::nullopt;
  return found->second;
}

// The GoogleTest settings given, by name, an option after `--` before a variable as in
// GoogleTest; and the options that pass on.
Given given_settings(const std::vector<std::string>& suite_options, const Environment& environment,
                     const std::string& name, const std::string& hint,
                     std::vector<std::string>& passed_on) {
  Given given;
  for (const Known& setting : known_settings()) {
    for (const std::string& variable : setting_variables(setting)) {
      if (const std::optional<std::string> value = environment(variable)) {
        given[std::string(setting.name)] = {value, variable};
        // The first variable that is set wins, even if its value is empty; later ones are not
        // looked at.
        break;
      }
    }
  }
  for (const std::string& option : suite_options) {
    // Help options and words without a leading dash pass on untouched, so the checks below see
    // nothing but dashed options.
    if (is_help(option) || !option.starts_with("-")) {
      passed_on.push_back(option);
      continue;
    }
    // 8 is the length of "--gtest_". Any other dashed option leaves rest empty, and so does a bare
    // "--gtest_"; both count as unknown.
    const std::string rest = option.starts_with("--gtest_") ? option.substr(8) : "";
    const std::size_t equals = rest.find('=');
    // Without '=' equals is npos, and substr then takes the whole of rest: "filter=A*" and
    // "filter" both give "filter".
    const std::string setting_name = rest.substr(0, equals);
    const Known* setting = rest.empty() ? nullptr : known(setting_name);
    if (setting == nullptr || variable_only(setting_name)) {
      // A suggestion is sought for unknown names alone. A variable-only name is spelled correctly
      // already, so it gets the message without one.
      const std::optional<std::string> nearest =
          setting == nullptr ? nearest_option(option) : std::nullopt;
      std::string message = option;
      message.append(": no GoogleTest option ").append(name).append(" knows");
      if (nearest) message.append(" (").append(*nearest).append("?)");
      message.append("; see ").append(hint).append(" -- --help");
      throw Refusal(message);
    }
    if (setting->treatment == Treatment::pass_on) {
      passed_on.push_back(option);
    } else {
      // Overwrites what a variable or an earlier option stored, so the last option wins. No '=' is
      // kept as no value, distinct from the empty value of "--gtest_filter=".
      given[setting_name] = {equals == std::string::npos
                                 ? std::nullopt
                                 : std::optional<std::string>(rest.substr(equals + 1)),
                             option};
    }
  }
  // Refusals wait until both sources are merged, so that an option can switch off what a variable
  // switched on: GTEST_BREAK_ON_FAILURE=1 with --gtest_break_on_failure=0 is accepted. known() is
  // never null here, since each key came from the table.
  for (const auto& [setting_name, setting] : given) {
    const Known& table_entry = *known(setting_name);
    // A flag file is named, not switched on: "f.txt" names one.
    const bool wanted =
        setting_name == "flagfile" ? !setting.value.value_or("").empty() : is_on(setting);
    if (table_entry.treatment == Treatment::refused && wanted) {
      throw Refusal(setting.source + ": " + with_name(table_entry.why, name));
    }
  }
  return given;
}

// Throws Refusal, with `what` as the explanation, unless the value is a whole number of at least
// `lowest`. " +7 " gives 7; a missing value, "", "+" and "7x" are refused.
long whole_number(const Setting& setting, long lowest, const std::string& what) {
  std::string text = setting.value.value_or("");
  // As Python's int() reads it: blanks around, a sign, digits.
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && blank(static_cast<unsigned char>(text.front()))) text.erase(0, 1);
  while (!text.empty() && blank(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::size_t at = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  // Checked before std::stol runs, which would read "7x" as 7 and throw an exception of its own on
  // text without digits. The limit of 15 digits does not count the sign but does count leading
  // zeros.
  const bool digits = at < text.size() && text.size() - at <= 15 &&
                      std::all_of(text.begin() + static_cast<long>(at), text.end(),
                                  [](unsigned char c) { return std::isdigit(c) != 0; });
  if (!digits || std::stol(text) < lowest) throw Refusal(setting.source + ": " + what);
  return std::stol(text);
}

// " (from GTEST_NAME)" for a setting taken from the environment, which the caller may not know
// is set.
std::string from_variable(const Setting& setting) {
  return setting.source.starts_with("--") ? "" : " (from " + setting.source + ")";
}

// A seed of 0 means the same as none: the clock supplies it. The result lies in 1 to
// kMaxRandomSeed, the range iterations() steps through.
long first_seed(const Given& given, std::uint64_t clock_milliseconds) {
  const std::optional<Setting> given_seed = given_of(given, "random_seed");
  const long flag =
      given_seed ? whole_number(*given_seed, 0, "a random seed is a whole number, 0 or more") : 0;
  const long long raw =
      flag != 0 ? flag : static_cast<long long>(clock_milliseconds % (std::uint64_t{1} << 32));
  // Shifting down by one before the remainder and up again after it keeps 1 to kMaxRandomSeed as
  // they are and brings kMaxRandomSeed + 1 back to 1. A raw value of 0 gives -1, since the
  // remainder keeps the sign, and ends as kMaxRandomSeed.
  long long folded = (raw - 1) % kMaxRandomSeed;
  if (folded < 0) folded += kMaxRandomSeed;
  return static_cast<long>(folded + 1);
}

// Nullopt when no report is asked for; Refusal when the kind is neither xml nor json or the path
// names no file, as with "xml", "xml:" and "xml:out/".
std::optional<Report> report_wanted(const std::optional<Setting>& setting,
                                    const std::string& name) {
  if (!setting) return std::nullopt;
  std::string value = setting->value.value_or("");
  // This variable holds a bare path, so the kind is put in front to let the parsing below serve
  // both forms.
  if (setting->source == "XML_OUTPUT_FILE") value = "xml:" + value;
  // Splits at the first colon, so a path may contain colons of its own.
  const std::size_t colon = value.find(':');
  const std::string kind = value.substr(0, colon);
  const std::string path = colon == std::string::npos ? "" : value.substr(colon + 1);
  if ((kind != "xml" && kind != "json") || path.empty() || path.ends_with("/")) {
    throw Refusal(setting->source + ": " + name + " writes one report, xml:FILE or json:FILE");
  }
  // Made absolute, so a later change of working directory does not move the report.
  // weakly_canonical accepts a path whose last parts do not exist yet.
  return Report{kind, fs::weakly_canonical(fs::absolute(path))};
}

// Returns index and total, with 0 <= index < total, which choose() relies on when it divides by
// the total.
std::optional<std::pair<long, long>> shard_wanted(const Given& given) {
  const std::optional<Setting> index = given_of(given, "shard_index");
  const std::optional<Setting> total = given_of(given, "total_shards");
  if (!index && !total) return std::nullopt;
  if (!index || !total) {
    throw Refusal("GTEST_SHARD_INDEX and GTEST_TOTAL_SHARDS go together: set both or neither");
  }
  // The total is read first because the message for the index quotes it: with 3 shards the index
  // runs from 0 to 2, and 3 is refused.
  const long total_shards =
      whole_number(*total, 1, "the number of shards is a whole number, 1 or more");
  const std::string counts =
      "a shard index counts from 0 to " + std::to_string(total_shards - 1) + ", the shards given";
  const long shard_index = whole_number(*index, 0, counts);
  if (shard_index >= total_shards) throw Refusal(index->source + ": " + counts);
  return std::pair{shard_index, total_shards};
}

// Edits between two words, for the nearest option to a mistyped one.
std::size_t distance(std::string_view from, std::string_view to) {
  // One row of the edit-distance table is enough: before row[j] is overwritten it holds the value
  // for one letter fewer of `from`, and `diagonal` keeps the value that stood to its left. Row
  // zero is the cost of inserting the first `at` letters.
  std::vector<std::size_t> row(to.size() + 1);
  for (std::size_t at = 0; at <= to.size(); ++at) row[at] = at;
  for (std::size_t i = 1; i <= from.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= to.size(); ++j) {
      const std::size_t above = row[j];
      row[j] =
          std::min({row[j] + 1, row[j - 1] + 1, diagonal + (from[i - 1] == to[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[to.size()];
}

}  // namespace

// The source decides how a value reads. An option is on without a value, or with one that does not
// begin with 0, f or F, so "--gtest_shuffle=false" is off. A variable is off at exactly "0", so
// GTEST_SHUFFLE=false is on, and the Bazel fail-fast variable is on at exactly "1".
bool is_on(const std::optional<Setting>& setting) {
  if (!setting) return false;
  if (setting->source.starts_with("--")) {
    return !setting->value ||
           !(setting->value->starts_with("0") || setting->value->starts_with("f") ||
             setting->value->starts_with("F"));
  }
  if (setting->source == "TESTBRIDGE_TEST_RUNNER_FAIL_FAST") return setting->value == "1";
  return setting->value != "0";
}

std::optional<std::string> nearest_option(const std::string& option) {
  // The value is cut off so that its length does not count as edits.
  const std::string word = option.substr(0, option.find('='));
  std::optional<std::string> nearest;
  std::size_t best = 4;  // more edits than this is another word, not a typo
  for (const Known& setting : known_settings()) {
    if (variable_only(setting.name)) continue;
    const std::string candidate = "--gtest_" + std::string(setting.name);
    const std::size_t edits = distance(word, candidate);
    // Strictly fewer, so at most three edits earn a suggestion and the earlier row wins a tie.
    // "--gtest_fliter" is two edits from "--gtest_filter", as swapped letters count as two
    // replacements.
    if (edits < best) {
      best = edits;
      nearest = candidate;
    }
  }
  return nearest;
}

Plan::Plan(const std::vector<std::string>& suite_options, const Environment& environment,
           const std::string& name, const std::string& hint, std::uint64_t clock_milliseconds) {
  // Comes first, as it fills passed_on and throws for unknown or refused settings before any field
  // is read from the map.
  const Given given = given_settings(suite_options, environment, name, hint, passed_on);
  help = std::any_of(suite_options.begin(), suite_options.end(),
                     [](const std::string& option) { return is_help(option); });
  listing_only = is_on(given_of(given, "list_tests"));
  const std::optional<Setting> filter_given = given_of(given, "filter");
  if (filter_given) filter = filter_given->value.value_or("");
  also_disabled = is_on(given_of(given, "also_run_disabled_tests"));
  const std::optional<Setting> repeat_given = given_of(given, "repeat");
  if (repeat_given) {
    repeat = whole_number(*repeat_given, 1,
                          name + " repeats the checks a set number of times, 1 or more");
  }
  fail_fast = is_on(given_of(given, "fail_fast"));
  if (fail_fast) fail_fast_source = from_variable(*given_of(given, "fail_fast"));
  // The seed is read and checked only when shuffling is on; a random_seed given without shuffle
  // has no effect here.
  if (is_on(given_of(given, "shuffle"))) seed = first_seed(given, clock_milliseconds);
  report = report_wanted(given_of(given, "output"), name);
  shard = shard_wanted(given);
  if (const std::optional<Setting> status = given_of(given, "shard_status_file")) {
    status_file = status->value;
  }
  // A filter from an option gets no clause, since the caller typed it; one from a variable does,
  // with the variable named.
  if (filter_given && !filter_given->source.starts_with("-")) {
    clauses.push_back("filter " + *filter + from_variable(*filter_given));
  }
  if (also_disabled) {
    clauses.push_back("disabled checks run" +
                      from_variable(*given_of(given, "also_run_disabled_tests")));
  }
  if (repeat > 1) {
    clauses.push_back("repeat " + std::to_string(repeat) + from_variable(*repeat_given));
  }
  if (seed) {
    clauses.push_back("shuffled from seed " + std::to_string(*seed) +
                      from_variable(*given_of(given, "shuffle")));
  }
  // Kept for choose(), which has no access to the map. "--" stands in when no shard is set,
  // because from_variable() turns such a source into nothing.
  shard_source_ = given_of(given, "shard_index").value_or(Setting{std::nullopt, "--"}).source;
}

// Names the variables of each honoured or refused setting, whether or not they are set.
std::vector<std::string> Plan::withheld_variables() {
  std::vector<std::string> withheld;
  for (const Known& setting : known_settings()) {
    if (setting.treatment == Treatment::pass_on) continue;
    for (std::string& variable : setting_variables(setting))
      withheld.push_back(std::move(variable));
  }
  return withheld;
}

// Appends the shard's clause to `clauses`, so call it once per plan, and before the clauses are
// read.
std::vector<Check> Plan::choose(std::vector<Check> listed) {
  if (!also_disabled) {
    // Removed before the dealing, so that disabled checks do not take up places and leave shards
    // uneven.
    std::erase_if(listed, [](const Check& check) { return check.name.starts_with("DISABLED_"); });
  }
  if (!shard) return listed;
  const auto [index, total] = *shard;
  std::vector<Check> dealt;
  for (std::size_t at = 0; at < listed.size(); ++at) {
    // Deals by position in turn: of 7 checks, shard 1 of 3 gets positions 1 and 4. The shards are
    // disjoint and cover the list as long as each is given the same list in the same order.
    if (static_cast<long>(at % static_cast<std::size_t>(total)) == index)
      dealt.push_back(listed[at]);
  }
  clauses.push_back("shard " + std::to_string(index) + " of " + std::to_string(total) +
                    " (numbered from 0): " + std::to_string(dealt.size()) +
                    (dealt.size() == 1 ? " check" : " checks") +
                    from_variable({std::nullopt, shard_source_}));
  return dealt;
}

std::vector<Iteration> Plan::iterations(const std::vector<Check>& checks) const {
  std::vector<Iteration> all;
  std::optional<long> iteration_seed = seed;
  for (long iteration = 1; iteration <= repeat; ++iteration) {
    // Shuffles the original list each time, not the previous iteration's order, so the seed in an
    // iteration's line reproduces that order by itself.
    Iteration each{std::nullopt, iteration_seed ? shuffled(checks, *iteration_seed) : checks};
    if (repeat > 1) {
      each.line = "iteration " + std::to_string(iteration) + " of " + std::to_string(repeat);
      if (iteration_seed) *each.line += " (seed " + std::to_string(*iteration_seed) + ")";
    }
    all.push_back(std::move(each));
    // The next iteration takes the next seed, going back to 1 after kMaxRandomSeed to stay in the
    // range first_seed() keeps.
    if (iteration_seed)
      *iteration_seed = *iteration_seed < kMaxRandomSeed ? *iteration_seed + 1 : 1;
  }
  return all;
}

// Shuffles the programs, then the checks within each, so one program's checks stay together. All
// draws come from one generator in a fixed sequence; adding, removing or reordering a draw changes
// the order every seed gives.
std::vector<Check> shuffled(const std::vector<Check>& checks, long seed) {
  // A generator and a dealing of our own, so that a seed orders the checks alike everywhere
  // (the standard library's distributions differ between libraries).
  std::mt19937 generator(static_cast<std::mt19937::result_type>(seed));
  const auto shuffle = [&generator](auto& items) {
    // Fisher-Yates from the end: each step swaps the last open place with one of the first `at`
    // items, itself included. Lists of one or none draw nothing.
    for (std::size_t at = items.size(); at > 1; --at) {
      std::swap(items[at - 1], items[generator() % at]);
    }
  };
  // Programs in order of first appearance, so the result depends on the order of `checks` as well
  // as on the seed.
  std::vector<std::string> programs;
  for (const Check& check : checks) {
    if (std::find(programs.begin(), programs.end(), check.program) == programs.end()) {
      programs.push_back(check.program);
    }
  }
  shuffle(programs);
  std::vector<Check> order;
  for (const std::string& program : programs) {
    std::vector<Check> names;
    for (const Check& check : checks) {
      if (check.program == program) names.push_back(check);
    }
    shuffle(names);
    order.insert(order.end(), names.begin(), names.end());
  }
  return order;
}

}  // namespace runner
