// What the suite's checks read back from a run of the suite: its JSON report, parsed in this file
// alone, since the JSON library is the costliest header the checks would otherwise all compile.

#include <algorithm>
#include <nlohmann/json.hpp>

#include "suite_check.h"

namespace suite_checks {

namespace {

// Where char is signed (x86), GoogleTest's JSON report writes every byte of a message above 0x7F
// as its own \u00XX escape; turning those code points back into single bytes gives the message as
// the suite reported it. Where char is unsigned (ARM), it writes the bytes as they are: a report
// with any byte above 0x7F is UTF-8 already.
std::string reported_bytes(const std::string& report, const std::string& decoded) {
  const bool written_as_they_are = std::any_of(
      report.begin(), report.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
  if (written_as_they_are) return decoded;
  std::string bytes;
  for (std::size_t at = 0; at < decoded.size(); ++at) {
    const auto lead = static_cast<unsigned char>(decoded[at]);
    if ((lead == 0xC2 || lead == 0xC3) && at + 1 < decoded.size()) {
      bytes += static_cast<char>(((lead & 0x03U) << 6U) |
                                 (static_cast<unsigned char>(decoded[++at]) & 0x3FU));
    } else {
      bytes += decoded[at];
    }
  }
  return bytes;
}

}  // namespace

SuiteRun SuiteCheck::run_suite(std::vector<std::string> arguments, EnvEdits edits,
                               const fs::path& suite) {
  const fs::path report = reports_ / "report.json";
  arguments.insert(arguments.begin(), "--gtest_output=json:" + platform::utf8_of(report));
  const std::vector<std::string> suite_command = checks::target_command(suite);
  arguments.insert(arguments.begin(), suite_command.begin(), suite_command.end());
  arguments.insert(arguments.begin(), wrapper_.begin(), wrapper_.end());
  if (!edits.contains(checks::kTemporaryDirectoryVariable)) {
    edits[checks::kTemporaryDirectoryVariable] = platform::utf8_of(tmp_);
  }
  const checks::Finished finished = checks::run_program(arguments, edits);
  SuiteRun run{
      finished.exit_code, finished.signal, {}, {}, finished.out + finished.err, {}, {}, {}};
  suite_pid_ = finished.pid;
  if (fs::exists(report)) {
    // Whatever the umask the suite ran with, its owner may read it.
    fs::permissions(report, fs::perms::owner_read, fs::perm_options::add);
    const std::string reported = checks::read_file(report);
    run.failures = failure_messages(reported, platform::utf8_of(suite.stem()) + ".cpp");
    run.skipped = skipped_tests(reported);
    run.explanations = explanations(reported);
    run.left_behind = recorded(reported, "zib_left_behind");
    run.report = reported;
    fs::remove(report);
  }
  EXPECT_TRUE(leftovers_expected_ || fs::is_empty(tmp_))
      << "the suite left something in its temporary directory";
  EXPECT_EQ(finished.stragglers, 0) << "processes outlived the suite";
  return run;
}

std::vector<std::string> SuiteCheck::skipped_tests(const std::string& report) {
  std::vector<std::string> names;
  const nlohmann::json parsed = nlohmann::json::parse(report);
  for (const auto& suite : parsed.at("testsuites")) {
    for (const auto& test : suite.at("testsuite")) {
      if (test.value("result", std::string()) == "SKIPPED") names.push_back(test.at("name"));
    }
  }
  return names;
}

std::vector<std::string> SuiteCheck::recorded(const std::string& report,
                                              std::string_view property) {
  std::vector<std::string> values;
  const nlohmann::json parsed = nlohmann::json::parse(report);
  for (const auto& suite : parsed.at("testsuites")) {
    for (const auto& test : suite.at("testsuite")) {
      if (const auto value = test.find(property); value != test.end()) {
        values.push_back(reported_bytes(report, value->get<std::string>()));
      }
    }
  }
  return values;
}

namespace {

// Whether a failure is reported in the check program's sources: `source_file`, or a file of
// checks whose table the program merges into its own (tests/contract/*_checks.cpp).
bool reported_in_the_program(const std::string& text, const std::string& source_file) {
  if (text.find(source_file + ":") != std::string::npos) return true;
  const std::size_t checks = text.find("_checks.cpp:");
  return checks != std::string::npos && text.rfind("contract/", checks) != std::string::npos;
}

}  // namespace

// Each failure is reported at its place in the check program's source, `source_file`.
std::vector<std::string> SuiteCheck::failure_messages(const std::string& report,
                                                      const std::string& source_file) {
  std::vector<std::string> messages;
  const nlohmann::json parsed = nlohmann::json::parse(report);
  for (const auto& suite : parsed.at("testsuites")) {
    for (const auto& test : suite.at("testsuite")) {
      for (const auto& failure : test.value("failures", nlohmann::json::array())) {
        const std::string text = reported_bytes(report, failure.at("failure").get<std::string>());
        const std::size_t newline = text.find('\n');
        EXPECT_TRUE(reported_in_the_program(text, source_file))
            << "reported away from the failed check: " << text.substr(0, newline);
        messages.push_back(text.substr(newline + 1));
      }
    }
  }
  return messages;
}

}  // namespace suite_checks
