// The runner's own command line: `[OPTIONS] [ZIB] [-- SUITE OPTIONS...]`, and the zib it names.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace runner {

// A wrong command line: said in one line with the usage line, exit status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The pinned host stops a SessionStart hook with no `timeout` setting after 600 s (measured, see
// docs/checks.md): a zib that takes longer never reaches the model anyway.
constexpr double kDefaultTimeout = 600;
// The exit status of a run under --ctest whose every check was skipped: CTest's SKIP_RETURN_CODE
// for the test, as the registration sets it (cmake/ZibAutoPickTests.cmake).
constexpr int kAllSkippedStatus = 77;

struct Options {
  std::optional<std::string> zib;
  double timeout = kDefaultTimeout;
  bool keep_home = false;
  unsigned jobs = 0;  // 0: as many as the machine has processors
  bool help = false;
  bool version = false;
  bool rerun_failed = false;
  // Run as one CTest test (--ctest, which the CMake registration passes): a run whose every check
  // was skipped ends with kAllSkippedStatus, and a zib not there is answered with the
  // registration's advice (ZIB_CHECK_LOCATOR_HELP).
  bool ctest = false;
  // Where the last run's failed checks are kept: named by --rerun-failed=FILE, or by the script
  // that builds the runner (--failed-record FILE, beside its build).
  std::optional<std::filesystem::path> record;
  // The folder of the check programs, when they are not beside the runner (--check-programs).
  std::optional<std::filesystem::path> programs;
  std::vector<std::string> suite_options;
};

// How the runner names itself in messages ("check-zib", "zib-auto-pick") and the command that
// calls it in hints ("scripts/check-zib"): from its argv[0].
struct Identity {
  std::string name;
  std::string hint;
};
[[nodiscard]] Identity identity_of(const std::string& argv0);

[[nodiscard]] Options parse_options(const std::vector<std::string>& arguments);

// "usage: HINT [--timeout SECONDS] ..."
[[nodiscard]] std::string usage_line(const Identity& identity);
[[nodiscard]] std::string help_text(const Identity& identity);

// What tells a zib that can be run from what cannot, on this system.
struct ZibFile {
  bool exists = false;
  bool folder = false;
  bool regular = false;
  bool executable = false;
  std::string start;  // its first bytes
};

// The zib `name` names: a path (with a folder separator), else a program found on PATH as a
// shell finds it (`found`); or a UsageError that says how to fix it. `look` tells of a path.
[[nodiscard]] std::filesystem::path checked_zib(
    const std::string& name, const std::optional<std::filesystem::path>& found_on_path,
    ZibFile (*look)(const std::filesystem::path&));

}  // namespace runner
