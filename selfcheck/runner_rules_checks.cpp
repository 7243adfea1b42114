// The runner's rules on their own: how it reads a program's report, what it writes of a merged
// run, its verdict lines, its command line and the GoogleTest settings it applies.

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_line.h"
#include "report.h"
#include "settings.h"
#include "verdict.h"

namespace {

using runner::Check;
using runner::Json;

// Where char is signed, GoogleTest escapes each byte of "ï" on its own; where it is unsigned, it
// writes the bytes: both read back as the same text, and a bad byte as U+FFFD, never as a letter
// of its own.
TEST(RunnerRules, ReadsAReportWhateverTheSignOfChar) {
  const struct {
    const char* what;
    std::string report;
    std::string message;
  } cases[] = {
      {"escaped per byte", R"({"testsuites":[{"testsuite":[{"name":"a","m":"z\u00c3\u00afb"}]}]})",
       "z\xC3\xAF"
       "b"},
      {"raw bytes",
       "{\"testsuites\":[{\"testsuite\":[{\"name\":\"a\",\"m\":\"z\xC3\xAF"
       "b\"}]}]}",
       "z\xC3\xAF"
       "b"},
      {"a bad byte, escaped", R"({"testsuites":[{"testsuite":[{"name":"a","m":"z\u00ffb"}]}]})",
       "z\xEF\xBF\xBD"
       "b"},
      {"a character beyond a byte", R"({"testsuites":[{"testsuite":[{"name":"a","m":"\u2603"}]}]})",
       "\xE2\x98\x83"},
  };
  for (const auto& [what, report, message] : cases) {
    const std::optional<Json> entry = runner::read_report_entry(report);
    ASSERT_TRUE(entry) << what;
    EXPECT_EQ((*entry)["m"].get<std::string>(), message) << what;
  }
  EXPECT_FALSE(runner::read_report_entry("{\"testsuites\": [")) << "a report cut short";
  EXPECT_FALSE(runner::read_report_entry(R"({"testsuites":[{"testsuite":[]}]})"));
}

// The merged report as GoogleTest writes its own: the skips counted in XML, a skip's message in
// an element of its own, the attributes escaped, status and result in lower case.
TEST(RunnerRules, WritesTheMergedReportAsGoogleTestDoes) {
  const std::vector<std::pair<std::string, Json>> entries{
      {"auto_pick_integration",
       Json{{"name", "a"},
            {"status", "RUN"},
            {"result", "COMPLETED"},
            {"time", "0.5s"},
            {"zib_payload", "{\"x\":\"<&>\"}\n"},
            {"failures", Json::array({Json{{"failure", "f.cpp:1\nwrong"}, {"type", ""}}})}}},
      {"hook_contract",
       runner::skipped_entry(Json{{"name", "b"}, {"status", "RUN"}, {"result", "SKIPPED"}},
                             "f.cpp:2: Skipped\nno host\n[  SKIPPED ] hook_contract.b\n")},
  };
  EXPECT_EQ(runner::xml_report(entries, 7),
            "<?xml version='1.0' encoding='UTF-8'?>\n"
            R"(<testsuites tests="2" failures="1" disabled="0" skipped="1" errors="0" )"
            R"(random_seed="7" name="AllTests">)"
            R"(<testsuite name="auto_pick_integration" tests="1" failures="1" disabled="0" )"
            R"(skipped="0" errors="0"><testcase name="a" status="run" result="completed" )"
            R"(time="0.5" zib_payload="{&quot;x&quot;:&quot;&lt;&amp;&gt;&quot;}&#10;">)"
            R"(<failure message="f.cpp:1&#10;wrong" type="">f.cpp:1)"
            "\nwrong</failure></testcase></testsuite>"
            R"(<testsuite name="hook_contract" tests="1" failures="0" disabled="0" skipped="1" )"
            R"(errors="0"><testcase name="b" status="run" result="skipped">)"
            R"(<skipped message="f.cpp:2&#10;no host">f.cpp:2)"
            "\nno host</skipped></testcase></testsuite></testsuites>");
  const Json json = Json::parse(runner::json_report(entries, std::nullopt));
  EXPECT_EQ(json["tests"], 2);
  EXPECT_EQ(json["failures"], 1);
  EXPECT_FALSE(json.contains("skipped")) << "GoogleTest's JSON counts no skips";
  EXPECT_FALSE(json.contains("random_seed"));
  EXPECT_EQ(json["testsuites"][1]["testsuite"][0]["skipped"][0]["message"], "f.cpp:2\nno host");
}

TEST(RunnerRules, ColoursOnlyTheVerdictsWord) {
  runner::Outcome outcome;
  outcome.check = {"auto_pick_integration", "a"};
  outcome.entry = Json{{"name", "a"}, {"time", "0.1s"}, {"result", "COMPLETED"}};
  const struct {
    runner::Verdict verdict;
    std::string line;
  } cases[] = {
      {runner::Verdict::passed, "\033[32mPASSED\033[0m   auto_pick_integration.a (0.1s)\n"},
      {runner::Verdict::skipped,
       "\033[33mSKIPPED\033[0m  auto_pick_integration.a: no reason given\n"},
  };
  for (const auto& [verdict, line] : cases) {
    outcome.verdict = verdict;
    EXPECT_EQ(runner::verdict_text(outcome, 2, true), line);
    std::string plain = line;
    plain.erase(0, 5);
    plain.erase(plain.find('\033'), 4);
    EXPECT_EQ(runner::verdict_text(outcome, 2, false), plain);
  }
  outcome.verdict = runner::Verdict::timeout;
  outcome.seconds = 2.0004;
  EXPECT_EQ(runner::verdict_text(outcome, 2, true),
            "\033[31mTIMEOUT\033[0m  auto_pick_integration.a (2.000s)\n"
            "         no verdict within 2 s, the time limit of a check; zib and everything it "
            "started were stopped\n");
}

TEST(RunnerRules, ReadsItsCommandLine) {
  const runner::Options options = runner::parse_options(
      {"-j", "3", "--timeout=2.5", "--keep-home", "--rerun-failed=f", "zib", "--", "-j", "x"});
  EXPECT_EQ(options.jobs, 3U);
  EXPECT_EQ(options.timeout, 2.5);
  EXPECT_TRUE(options.keep_home);
  EXPECT_TRUE(options.rerun_failed);
  EXPECT_EQ(options.record, "f");
  EXPECT_EQ(options.zib, "zib");
  EXPECT_EQ(options.suite_options, (std::vector<std::string>{"-j", "x"}));
  EXPECT_EQ(runner::parse_options({"-j8"}).jobs, 8U);
  // check-zib passes its own record after the user's --rerun-failed=FILE: the user's wins, and
  // the record passed is no zib.
  const runner::Options named =
      runner::parse_options({"--rerun-failed=mine", "--failed-record", "build/last-failed", "zib"});
  EXPECT_EQ(named.record, "mine");
  EXPECT_EQ(named.zib, "zib");
  for (const std::vector<std::string>& wrong : {std::vector<std::string>{"-j", "0"},
                                                {"-j"},
                                                {"--jobs=many"},
                                                {"--timeout", "inf"},
                                                {"a", "b"},
                                                {"--colour"}}) {
    EXPECT_THROW((void)runner::parse_options(wrong), runner::UsageError) << wrong.front();
  }
  const runner::Identity script = runner::identity_of("scripts/check-zib");
  EXPECT_EQ(script.name, "check-zib");
  EXPECT_EQ(script.hint, "scripts/check-zib");
  EXPECT_EQ(runner::identity_of("C:\\tools\\zib-auto-pick.exe").name.ends_with("zib-auto-pick"),
            true);
}

// A seed orders the checks the same everywhere, programs first, each program's checks together.
TEST(RunnerRules, ShufflesTheSameWayForASeed) {
  const std::vector<Check> checks{{"p", "a"}, {"p", "b"}, {"p", "c"}, {"q", "d"}, {"q", "e"}};
  const std::vector<Check> once = runner::shuffled(checks, 7);
  EXPECT_EQ(runner::shuffled(checks, 7), once);
  std::vector<Check> sorted = once;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, checks);
  // The programs' checks stay together.
  std::size_t changes = 0;
  for (std::size_t at = 1; at < once.size(); ++at)
    changes += once[at].program != once[at - 1].program;
  EXPECT_EQ(changes, 1U);
}

// The settings as GoogleTest reads them, from an option before a variable.
TEST(RunnerRules, TakesTheSettingsAsGoogleTestReadsThem) {
  const std::map<std::string, std::string> variables{
      {"GTEST_REPEAT", "3"}, {"GTEST_FILTER", "*b*"}, {"GTEST_SHUFFLE", "0"}};
  const runner::Environment environment = [&](const std::string& name) {
    const auto found = variables.find(name);
    return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
  };
  const runner::Plan plan({"--gtest_filter=*a*", "--gtest_fail_fast=false", "--gtest_color=no"},
                          environment, "zib-auto-pick", "zib-auto-pick", 0);
  EXPECT_EQ(plan.filter, "*a*");
  EXPECT_EQ(plan.repeat, 3);
  EXPECT_FALSE(plan.fail_fast);
  EXPECT_FALSE(plan.seed);
  EXPECT_EQ(plan.passed_on, std::vector<std::string>{"--gtest_color=no"});
  EXPECT_EQ(plan.clauses, std::vector<std::string>{"repeat 3 (from GTEST_REPEAT)"});
  const std::vector<runner::Iteration> iterations = plan.iterations({{"p", "a"}});
  ASSERT_EQ(iterations.size(), 3U);
  EXPECT_EQ(iterations[2].line, "iteration 3 of 3");
  // A seed from the clock is folded into GoogleTest's range, as GoogleTest folds it.
  const runner::Plan clock({"--gtest_shuffle"}, environment, "n", "n", 99999);
  EXPECT_EQ(clock.seed, 99999);
  const runner::Plan wrapped({"--gtest_shuffle"}, environment, "n", "n", 100000);
  EXPECT_EQ(wrapped.seed, 1);
}

}  // namespace
