// Checks of both check programs against correct zibs: zibs that do everything asked, each its own
// harmless way, and that the real host takes as it takes the reference zib. Each must pass every
// check of both programs, none skipped: a failure for a correct zib is as wrong a verdict as a pass
// for a broken one, so a new rule of either program lands only with these still passing. The zibs
// are scripts (selfcheck/fakes/correct/): POSIX only.

#include <string>
#include <string_view>
#include <vector>

#include "suite_check.h"

namespace suite_checks {

namespace {

constexpr bool kSlowStartersChecked = SLOW_STARTERS_CHECKED;
// The correct zib that takes a second a run, left out of builds configured without it.
constexpr std::string_view kSlowStarter = "starts-slowly.sh";

// The correct zibs, by file name in selfcheck/fakes/correct/.
const std::vector<std::string> kCorrectZibs{
    "answers-from-python.py",
    "logs-everything-it-is-given.sh",
    "opens-the-tag-without-closing-it.sh",
    "names-its-instance-folder.sh",
    "starts-slowly.sh",
};

class CorrectZib : public SuiteCheck, public testing::WithParamInterface<std::string> {};

// The verdict is on the suite alone: the zibs run from a copy in the scratch folder, in a working
// folder of its own, without the caller's variables that name auto-pick (the clone's folder, say),
// since a correct zib may log all it is given.
TEST_P(CorrectZib, PassesEveryCheckOfBothPrograms) {
  if (GetParam() == kSlowStarter && !kSlowStartersChecked) {
    GTEST_SKIP() << "a second a run: this build is configured with -DZIB_CHECK_SLOW_STARTERS=OFF, "
                    "and the default build runs it";
  }
  const fs::path zibs = scratch_.path() / "zibs";
  fs::copy(checks::fakes_dir() / "correct", zibs);
  const fs::path work = scratch_.path() / "work";
  fs::create_directory(work);
  run_through(in_folder(work));
  const EnvEdits edits = with(callers_mentions_of_auto_pick_removed(),
                              {{"TEST_BIN_EXE_zib", (zibs / GetParam()).string()}});
  for (const fs::path& program : {kSuite, kContract}) {
    const SuiteRun run = run_suite({}, edits, program);
    const bool passed_whole = run.exit_code == 0 && run.failures.empty() && run.skipped.empty();
    EXPECT_TRUE(passed_whole) << program.filename() << " must pass every check, none skipped; it "
                              << "exited with " << run.exit_code << ":\n"
                              << run.console;
  }
}

INSTANTIATE_TEST_SUITE_P(Zibs, CorrectZib, testing::ValuesIn(kCorrectZibs), [](const auto& info) {
  std::string name = info.param;
  for (char& c : name) c = c == '-' || c == '.' ? '_' : c;
  return name;
});

}  // namespace

}  // namespace suite_checks
