// The scan of what zib is given that the suite does not choose, on given inputs: which things it
// names, and the one note it writes about them.
#include "frame/exposure.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using frame::Exposure;
using frame::GivenToZib;

// Nothing of it names auto-pick: the things the cases below change one at a time.
GivenToZib clean() {
  return {.temporary_directory = "/tmp",
          .working_directory = "/home/me/zib/build/zib-working-directory",
          .runner_words = {"qemu-aarch64", "-L", "/usr/aarch64-linux-gnu"},
          .zib_path = "/home/me/zib/target/zib",
          .environment = {"PATH=/usr/bin:/bin", "TEST_BIN_EXE_zib=/home/me/zib/target/zib"}};
}

struct Case {
  const char* name;
  GivenToZib given;
  std::vector<Exposure> expected;
};

template <typename Edit>
GivenToZib clean_with(Edit edit) {
  GivenToZib given = clean();
  edit(given);
  return given;
}

std::vector<Case> cases() {
  return {
      {"nothing", clean(), {}},
      {"temporary folder",
       clean_with([](GivenToZib& g) { g.temporary_directory = "/tmp/Auto-Pick-ci"; }),
       {{"the temporary folder, where its homes lie, /tmp/Auto-Pick-ci", "Auto-Pick"}}},
      {"working folder",
       clean_with([](GivenToZib& g) { g.working_directory = "/src/zib_autopick/work"; }),
       {{"the working folder /src/zib_autopick/work", "autopick"}}},
      {"runner word",
       clean_with([](GivenToZib& g) { g.runner_words[2] = "/opt/AUTO PICK/sysroot"; }),
       {{"the runner's word /opt/AUTO PICK/sysroot", "AUTO PICK"}}},
      {"zib's path",
       clean_with([](GivenToZib& g) { g.zib_path = "/src/auto_pick/zib"; }),
       {{"zib's path /src/auto_pick/zib", "auto_pick"}}},
      {"a variable's value",
       clean_with([](GivenToZib& g) { g.environment.emplace_back("GITHUB_JOB=auto-pick"); }),
       {{"the value of GITHUB_JOB", "auto-pick"}}},
      {"a variable's name",
       clean_with([](GivenToZib& g) { g.environment.emplace_back("ZIB_AUTO_PICK_X=1"); }),
       {{"the variable ZIB_AUTO_PICK_X", "AUTO_PICK"}}},
      {"a value, named and not shown, whatever it holds",
       clean_with([](GivenToZib& g) { g.environment.emplace_back("NOTE=a\nautopick\t"); }),
       {{"the value of NOTE", "autopick"}}},
      // zib never gets the caller's values of these: hook_command sets or removes them.
      {"variables the suite sets or removes",
       clean_with([](GivenToZib& g) {
         g.environment.insert(g.environment.end(),
                              {"HOME=/auto-pick", "QEL_HOME=/auto-pick", "USERPROFILE=/auto-pick",
                               "ZIB_HANDOFF_CHILD=auto-pick", "CLAUDE_CODE_TEAM_NAME=auto-pick",
                               "_=/home/me/suite/bin/auto_pick_integration"});
       }),
       {}},
      // A variable that holds a folder already named is the same thing: named once.
      {"a variable that holds a folder named already",
       clean_with([](GivenToZib& g) {
         g.temporary_directory = "/tmp/auto-pick";
         g.working_directory = "/w/autopick";
         g.environment.insert(g.environment.end(),
                              {"TMPDIR=/tmp/auto-pick", "PWD=/w/autopick", "OLDPWD=/w/autopick/x"});
       }),
       {{"the temporary folder, where its homes lie, /tmp/auto-pick", "auto-pick"},
        {"the working folder /w/autopick", "autopick"},
        {"the value of OLDPWD", "autopick"}}},
      {"unknown paths",
       clean_with([](GivenToZib& g) {
         g.temporary_directory.clear();
         g.zib_path.clear();
       }),
       {}},
      // The host names the transcripts' folder after the working folder, '.' turned into '-'.
      {"the transcripts' folder the host names after the working folder",
       clean_with([](GivenToZib& g) { g.working_directory = "/w/auto.pick"; }),
       {{"the transcripts' folder -w-auto-pick the host names after the working folder",
         "auto-pick"}}},
      {"near misses",
       clean_with(
           [](GivenToZib& g) { g.working_directory = "/auto- pick/autumn picks/auto--pick"; }),
       {}},
  };
}

TEST(Exposures, NameEachThingZibIsGivenThatNamesAutoPick) {
  for (const Case& c : cases()) {
    EXPECT_EQ(frame::exposures(c.given), c.expected) << c.name;
  }
}

TEST(Exposures, NoteIsOneLineNamingEachThing) {
  const std::string tail =
      " on stderr fails the checks of silence on auto-pick whatever it does; use ";
  EXPECT_EQ(frame::exposure_note({}), std::nullopt);
  EXPECT_EQ(frame::exposure_note({{"TMPDIR=/tmp/auto-pick-ci", "auto-pick"}}),
            "note: zib is given TMPDIR=/tmp/auto-pick-ci, which holds \"auto-pick\": a zib that "
            "names it" +
                tail + "one without it");
  EXPECT_EQ(frame::exposure_note({{"A=auto-pick", "auto-pick"}, {"B=Autopick", "Autopick"}}),
            "note: zib is given A=auto-pick, which holds \"auto-pick\", and B=Autopick, which "
            "holds \"Autopick\": a zib that names any of them" +
                tail + "ones without it");
  EXPECT_EQ(
      frame::exposure_note(
          {{"A=auto-pick", "auto-pick"}, {"B=Autopick", "Autopick"}, {"C=AUTO_PICK", "AUTO_PICK"}}),
      "note: zib is given A=auto-pick, which holds \"auto-pick\", B=Autopick, which holds "
      "\"Autopick\", and C=AUTO_PICK, which holds \"AUTO_PICK\": a zib that names any of "
      "them" +
          tail + "ones without it");
}

}  // namespace
