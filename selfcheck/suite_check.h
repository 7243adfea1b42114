// The fixtures of the suite's checks: the built suite run in a scratch folder against a fake zib,
// with the failures it reports read back from its JSON report.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "frame/mention.h"
#include "platform/environment.h"
#include "platform/path_text.h"

namespace suite_checks {

namespace fs = std::filesystem;
using checks::EnvEdits;
using checks::with;

// The build writes its paths into the source as UTF-8.
inline const fs::path kSuite = platform::path_from_utf8(SUITE_EXECUTABLE);
inline const fs::path kContract = platform::path_from_utf8(CONTRACT_EXECUTABLE);
inline const fs::path kReferenceZib = platform::path_from_utf8(REFERENCE_ZIB_EXECUTABLE);
using checks::fake;

// An independent copy of the hook's words (tests/frame/hook_vocabulary.h has them for the suite):
// a word changed there must show here as a failure, not follow along.
constexpr std::string_view kSessionId = "00000000-0000-4000-8000-000000000000";
constexpr std::string_view kStartupPayload =
    R"({"source":"startup","session_id":"00000000-0000-4000-8000-000000000000"})";
constexpr std::string_view kWrapperPayload =
    R"({"source":"startup","agent_type":"mireth","session_id":"00000000-0000-4000-8000-000000000000"})";
constexpr std::string_view kClearPayload =
    R"({"source":"clear","session_id":"00000000-0000-4000-8000-000000000000"})";

constexpr const char* kClearTest = "coexists_with_driftwork_reorientation_on_clear";
constexpr const char* kStartupTest = "emits_auto_pick_on_clean_startup";
constexpr const char* kWrapperTest = "rejects_mireth_wrapper_agent_type";
constexpr const char* kHandoffTest = "rejects_silently_when_handoff_child";

struct SuiteRun {
  int exit_code;
  int signal;                         // the signal that ended the suite, or 0
  std::vector<std::string> failures;  // every failure message reported, in order
  std::vector<std::string> skipped;   // the names of the tests skipped, in order
  std::string console;
  std::vector<std::string> explanations;  // every zib_explanation recorded, in order
  std::vector<std::string> left_behind;   // every zib_left_behind recorded, in order
  std::string report;                     // the JSON report as written, or nothing
};

inline const fs::path kRunsAs = fake("runs-as");  // POSIX only
inline const std::string kSetTheVariable =
    "help: set TEST_BIN_EXE_zib to the path of the zib to check (scripts/check-zib and CTest set "
    "it for you)";

#ifdef __SANITIZE_ADDRESS__
constexpr bool kBuiltWithAddressSanitizer = true;
#else
constexpr bool kBuiltWithAddressSanitizer = false;
#endif

// Runs the suite in a scratch folder whose tmp/ is the suite's TMPDIR, so that any temporary home
// it leaves behind shows, and asserts after every run that it left no process behind either.
class SuiteCheck : public testing::Test {
 protected:
  SuiteCheck() {
    for (const fs::path& folder : {tmp_, probe_, reports_}) fs::create_directory(folder);
  }

  // Later runs of the suite go through `wrapper` as well, a command line that ends by running the
  // rest; wrappers given earlier run first.
  void run_through(const std::vector<std::string>& wrapper) {
    wrapper_.insert(wrapper_.end(), wrapper.begin(), wrapper.end());
  }

  // Later runs of the suite are made by an unprivileged user: as root, `user` (`nobody` unless
  // named), who gets the folders the suite writes to; a wrapper, so after those given before.
  // POSIX only.
  void run_unprivileged(unsigned user = 65534);

  // Runs the suite (`suite`, the four checks unless another program is named) with `arguments`
  // and `edits`, and reads its report back.
  SuiteRun run_suite(std::vector<std::string> arguments, EnvEdits edits,
                     const fs::path& suite = kSuite);

  // `edits` with the reference zib as the one to check; a cross build runs it through its emulator.
  static EnvEdits with_reference_zib(EnvEdits edits = {}) {
    edits["TEST_BIN_EXE_zib"] = platform::utf8_of(kReferenceZib);
    if (!checks::emulator().empty()) edits[RUNNER_VARIABLE] = checks::emulator_runner();
    return edits;
  }

  // Runs one test of the suite against `zib`.
  SuiteRun run_test(std::string_view test, const fs::path& zib, EnvEdits edits = {}) {
    edits["TEST_BIN_EXE_zib"] = platform::utf8_of(zib);
    return run_suite({"--gtest_filter=auto_pick_integration." + std::string(test)},
                     std::move(edits));
  }

  // The names of the tests the report marks skipped, in order.
  static std::vector<std::string> skipped_tests(const std::string& report);

  // Every explanation of a failure the report holds (the tests' "zib_explanation"), in order.
  static std::vector<std::string> explanations(const std::string& report) {
    return recorded(report, "zib_explanation");
  }

  // Every value of the tests' `property` the report holds, in order.
  static std::vector<std::string> recorded(const std::string& report, std::string_view property);

  // Every failure message in the report, in order. Each is expected at its place in the check
  // program's source, `source_file`.
  static std::vector<std::string> failure_messages(const std::string& report,
                                                   const std::string& source_file);

  checks::ScratchDir scratch_;
  fs::path tmp_ = scratch_.path() / "tmp";
  fs::path probe_ = scratch_.path() / "probe";  // where fakes note what they saw
  fs::path reports_ = scratch_.path() / "reports";
  std::vector<std::string> wrapper_;
  long suite_pid_ = 0;
  // Whether later runs may leave something in tmp_, as a check of what cannot be removed expects.
  bool leftovers_expected_ = false;
};

inline std::map<std::string, std::string> parse_env_dump(const std::string& dump) {
  std::map<std::string, std::string> variables;
  std::istringstream lines(dump);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) variables[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return variables;
}

// What a shell that started the suite leaves in `_`: the path of the command it ran, which names
// the suite's program.
constexpr std::string_view kCallersLastCommand = "/home/me/suite/bin/auto_pick_integration";

class RecordedZib : public SuiteCheck {
 protected:
  // On POSIX, through a wrapper that holds a descriptor open that zib must not inherit.
  RecordedZib() {
    if (!checks::kWindows) run_through({platform::utf8_of(kRunsAs)});
  }

  SuiteRun run_recorded(std::string_view test, const EnvEdits& edits = {}) {
    // The suite's own environment holds every product variable and stray home variables: none of
    // them may reach zib unless the test sets it. It also holds a descriptor open that zib must
    // not inherit.
    return run_test(test, fake("record-and-run-zib"),
                    with({{"ZIB_PROBE_DIR", platform::utf8_of(probe_)},
                          {"ZIB_PROBE_REAL", platform::utf8_of(kReferenceZib)},
                          {"ZIB_PROBE_RUNNER", checks::emulator_runner()},
                          {"HOME", "/home/never-touched"},
                          {"QEL_HOME", "/home/never-touched/.qel"},
                          {"USERPROFILE", "/home/never-touched"},
                          // The product's variables: an independent copy, as above.
                          {"ZIB_HANDOFF_CHILD", "from-the-suite"},
                          {"QEL_TRAMPOLINE_GUARD", "from-the-suite"},
                          {"ZIB_ECHO_COMMUNE", "from-the-suite"},
                          {"ZIB_SKIP_RESUME", "from-the-suite"},
                          {"CLAUDE_CODE_TEAM_NAME", "from-the-suite"},
                          {"ZIB_SESSION_ID", std::nullopt},
                          {"_", std::string(kCallersLastCommand)},
                          {"RUN_AS_OPEN_DESCRIPTOR", "1"}},
                         edits));
  }

  [[nodiscard]] std::string recorded(const char* name) const {
    return checks::read_file(probe_ / name);
  }
};

inline fs::path lock_of(const fs::path& home) {
  return platform::path_from_utf8(platform::utf8_of(home) + ".lock");
}

// The prefixes of the suite's temporary homes: its own, and that of earlier versions, whose homes
// killed runs left behind are swept alike.
inline constexpr std::array<std::string_view, 2> kHomePrefixes{"zib-check-home-",
                                                               "auto-pick-home-"};

// A folder laid out as a home of the suite's: `prefix` then `name` in `folder`, with its zibery.
inline fs::path home_folder(const fs::path& folder, std::string_view prefix,
                            std::string_view name) {
  fs::path home = folder / platform::path_from_utf8(std::string(prefix) + std::string(name));
  fs::create_directories(home / "zibery");
  return home;
}

// Edits that remove every variable of this process's whose name or value names auto-pick: a check
// of what the suite itself hands to zib must not depend on what its caller hands on.
inline EnvEdits callers_mentions_of_auto_pick_removed() {
  EnvEdits edits;
  for (const std::string& entry : platform::environment_entries()) {
    if (frame::first_auto_pick_mention(entry)) edits[entry.substr(0, entry.find('=', 1))] = {};
  }
  return edits;
}

// A wrapper (run_through) that runs the rest in `folder`, so that the caller's working folder, the
// clone's build, does not reach zib. POSIX only.
inline std::vector<std::string> in_folder(const fs::path& folder) {
  return {"/bin/sh", "-c", R"(cd "$0" && unset OLDPWD && exec "$@")", platform::utf8_of(folder)};
}

// A copy of the suite in a folder of its own, as a build would lay it out.
inline fs::path install_suite_copy(const fs::path& folder) {
  fs::create_directories(folder);
  fs::path copy = folder / kSuite.filename();
  fs::copy_file(kSuite, copy);
  return copy;
}

}  // namespace suite_checks
