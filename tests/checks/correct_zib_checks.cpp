// Checks of both check programs against correct zibs: zibs that do everything asked, each its own
// harmless way, and that the real host takes as it takes the reference zib. Each must pass every
// check of both programs, none skipped: a failure for a correct zib is as wrong a verdict as a pass
// for a broken one, so a new rule of either program lands only with these still passing. The zibs
// are scripts (tests/checks/fakes/correct/): POSIX only.

#include <string>
#include <vector>

#include "suite_check.h"

namespace suite_checks {

namespace {

// The correct zibs, by file name in tests/checks/fakes/correct/.
const std::vector<std::string> kCorrectZibs{
    "answers-from-python.py",
    "marks-auto-pick-with-an-opening-tag.sh",
    "names-its-instance-folder.sh",
    "starts-slowly.sh",
};

class CorrectZib : public SuiteCheck, public testing::WithParamInterface<std::string> {};

TEST_P(CorrectZib, PassesEveryCheckOfBothPrograms) {
  const fs::path zib = checks::fakes_dir() / "correct" / GetParam();
  for (const fs::path& program : {kSuite, kContract}) {
    const SuiteRun run = run_suite({}, {{"TEST_BIN_EXE_zib", zib.string()}}, program);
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
