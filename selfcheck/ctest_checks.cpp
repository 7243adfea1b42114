// Checks of the checks as a zib project's CTest runs them: a small project registers them with
// zib_auto_pick_add_tests against a fake zib and the programs and runner of this build, and
// `ctest --output-on-failure` must show a failure as the runner tells it (the verdict line, the
// explanation, the reproduce: line) and read "Skipped" or "Failed" by the runner's verdict alone,
// whatever zib printed.

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCTestFailed = 8;  // ctest's exit status when a test failed

// A zib project as small as one gets: the build's programs imported as an installed suite's are,
// and the checks registered against ZIB.
std::string project_text() {
  std::string text =
      "cmake_minimum_required(VERSION 3.25)\n"
      "project(ctest_route NONE)\n"
      "enable_testing()\n";
  for (const char* program : {"auto_pick_integration", "hook_contract", "zib-auto-pick"}) {
    text += std::string("add_executable(ZibAutoPick::") + program + " IMPORTED)\n" +
            "set_target_properties(ZibAutoPick::" + program + " PROPERTIES IMPORTED_LOCATION [==[" +
            (fs::path(BIN_DIR) / program).string() + "]==])\n";
  }
  return text + "include([==[" SOURCE_DIR "/cmake/ZibAutoPickTests.cmake]==])\n" +
         "zib_auto_pick_add_tests(EXECUTABLE ${ZIB} TIMEOUT 60)\n";
}

struct CTestCase {
  const char* fake;
  const char* test;
  const char* status;  // how CTest's line for the test ends: "Failed", "Skipped"
  int exit_code;
  // Lines the console must hold, each whole; "<fake>" stands for the fake's path.
  std::vector<std::string> lines;
};

std::string with_fake(std::string line, const std::string& fake) {
  for (std::size_t at; (at = line.find("<fake>")) != std::string::npos;) {
    line.replace(at, 6, fake);
  }
  return line;
}

bool holds_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// The line that starts with `start`, whole, or "" when none does.
std::string line_starting(const std::string& text, const std::string& start) {
  const std::size_t at = ("\n" + text).find("\n" + start);
  if (at == std::string::npos) return "";
  return text.substr(at, text.find('\n', at) - at);
}

void PrintTo(const CTestCase& c, std::ostream* os) { *os << c.fake << " " << c.test; }

class CTestRoute : public testing::TestWithParam<CTestCase> {
 protected:
  checks::ScratchDir scratch_;
};

TEST_P(CTestRoute, TellsTheVerdictAsTheRunnerDoes) {
  const CTestCase& c = GetParam();
  const std::string fake = checks::fake(c.fake).string();
  checks::write_file(scratch_.path() / "CMakeLists.txt", project_text());
  const fs::path build = scratch_.path() / "build";
  const checks::Finished configured = checks::run_program(
      {CMAKE_EXECUTABLE, "-S", scratch_.path().string(), "-B", build.string(), "-DZIB=" + fake});
  ASSERT_EQ(configured.exit_code, 0) << configured.out << configured.err;

  const checks::Finished ran =
      checks::run_program({CTEST_EXECUTABLE, "--test-dir", build.string(), "--output-on-failure",
                           "-R", std::string("^") + c.test + "$"});
  EXPECT_EQ(ran.exit_code, c.exit_code) << ran.out << ran.err;
  const std::string result = line_starting(ran.out, "1/1 Test ");
  EXPECT_NE(result.find(std::string(c.test) + " ..."), std::string::npos) << ran.out;
  EXPECT_NE(result.find(std::string("***") + c.status + " "), std::string::npos) << ran.out;
  if (std::string(c.status) == "Failed") {
    EXPECT_TRUE(line_starting(ran.out, std::string("FAILED   ") + c.test + " (").ends_with("s)"))
        << ran.out;
  }
  for (const std::string& line : c.lines) {
    EXPECT_TRUE(holds_line(ran.out, with_fake(line, fake))) << "no line: " << line << "\n"
                                                            << ran.out;
  }
  // The reproduce line reruns the fake as the check ran it.
  if (std::string(c.status) == "Failed") {
    const std::string reproduce = line_starting(ran.out, "         reproduce: ");
    // The fake's path as written, or quoted where the clone's path holds a space or a quote.
    EXPECT_TRUE(reproduce.ends_with(" " + fake + " plugin-session-start)") ||
                reproduce.ends_with(" " + checks::shell_command({fake}) + " plugin-session-start)"))
        << ran.out;
  }
  // The report, with what ran, has the test's name.
  const std::string report =
      checks::read_file(build / "auto-pick-reports" / (std::string(c.test) + ".xml"));
  EXPECT_NE(report.find("zib_reproduce=\""), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(
    Fakes, CTestRoute,
    testing::Values(
        // A failure shows the runner's verdict, what the check explains and the reproduce line.
        CTestCase{"crashes",
                  "auto_pick_integration.emits_auto_pick_on_clean_startup",
                  "Failed",
                  kCTestFailed,
                  {"checking <fake> (time limit 60 s per check)",
                   "         zib plugin-session-start exited non-zero: status=signal: 11 "
                   "(SIGSEGV) stderr=zib: about to fall over",
                   "0 passed, 1 failed"}},
        // GoogleTest's skip marker from zib is zib's output, indented under a failure (shown
        // here in lower case, as run_program shows it, so that no failure of this check reads
        // as a skip to CTest either).
        CTestCase{"prints-a-skip-marker",
                  "auto_pick_integration.emits_auto_pick_on_clean_startup",
                  "Failed",
                  kCTestFailed,
                  {"         zib plugin-session-start exited non-zero: status=exit status: 1 "
                   "stderr=[  skipped ] auto_pick_integration.emits_auto_pick_on_clean_startup",
                   "0 passed, 1 failed"}},
        // A contract check that cannot tell without a clean startup's auto-pick is skipped.
        CTestCase{"crashes",
                  "hook_contract.sessions_named_near_the_wrapper_get_the_tag",
                  "Skipped",
                  0,
                  {}}),
    [](const testing::TestParamInfo<CTestCase>& info) {
      std::string name = std::string(info.param.fake) + "_" + info.param.status;
      for (char& c : name) {
        if (c == '-') c = '_';
      }
      return name;
    });

}  // namespace
