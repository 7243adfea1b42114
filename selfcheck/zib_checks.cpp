// Checks of the reference zib that the suite runs against by default: its answers, its refusals
// of bad input, and how it judges an instance live.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/path_text.h"
#include "platform/self_path.h"

namespace {

namespace fs = std::filesystem;
using checks::EnvEdits;

// REFERENCE_ZIB_EXECUTABLE is narrow text taken as UTF-8. Going through path_from_utf8 keeps it
// from being read in the system's code page on Windows.
const fs::path kZib = platform::path_from_utf8(REFERENCE_ZIB_EXECUTABLE);

const std::string kSession = "00000000-0000-4000-8000-000000000000";
// Both payloads are built from kSession when the program starts. Constants of one source file are
// initialised from top to bottom, so these must stay below it.
const std::string kStartup = R"({"source":"startup","session_id":")" + kSession + R"("})";
const std::string kClear = R"({"source":"clear","session_id":")" + kSession + R"("})";
// Compared with stdout byte for byte, final line feed included. The line feed has a literal of its
// own because a raw string would hold a backslash and an n instead.
const std::string kAutoPickAnswer =
    R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"<qel-live-auto-pick>A live qel instance may be picked up for this session.</qel-live-auto-pick>"}})"
    "\n";

std::string reorientation_answer(const std::string& instance) {
  return R"({"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"<qel-driftwork-reorientation>The cleared session belongs to live instance )" +
         instance + R"(; carry on with it.</qel-driftwork-reorientation>"}})" + "\n";
}

// Runs zib with a scratch folder as its QEL_HOME and no product variables from this process.
class ReferenceZib : public testing::Test {
 protected:
  checks::Finished run(std::vector<std::string> arguments, const std::string& input,
                       const EnvEdits& edits = {}) {
    const std::vector<std::string> zib = checks::target_command(kZib);
    // The command for zib may be more than one word, so all its words go in front and the caller's
    // arguments keep their order behind them.
    arguments.insert(arguments.begin(), zib.begin(), zib.end());
    // The edits of a case are laid over these defaults. Cases that name QEL_HOME or
    // ZIB_HANDOFF_CHILD again count on their own value winning, and std::nullopt stands for a
    // variable that is not set.
    const EnvEdits all = checks::with({{"QEL_HOME", platform::utf8_of(home_.path())},
                                       {"ZIB_HANDOFF_CHILD", std::nullopt},
                                       {"ZIB_SESSION_ID", std::nullopt}},
                                      edits);
    return checks::run_program(arguments, all, input);
  }

  checks::Finished session_start(const std::string& input, const EnvEdits& edits = {}) {
    return run({"plugin-session-start"}, input, edits);
  }

  // Lays out an instance as zib looks for it: a folder under zibery, named by the id, with
  // info.json and an empty ready file as the marker. The info is written as given, so a case can
  // plant a broken record.
  static void plant(const fs::path& home, const std::string& id, const std::string& info,
                    bool ready = true) {
    const fs::path instance = home / "zibery" / platform::path_from_utf8(id);
    fs::create_directories(instance);
    if (ready) checks::write_file(instance / "ready", "");
    checks::write_file(instance / "info.json", info);
  }

  // The zib_id is "x" whatever the folder is called, so an answer that names the instance must
  // have taken the name from its folder. The pid is a long long and is not checked, which lets
  // cases pass 0 and -1.
  static std::string live_info(const std::string& session, long long pid) {
    return R"({"zib_id":"x","pid":)" + std::to_string(pid) + R"(,"session_id":")" + session +
           R"(","state":"live"})";
  }

  // googletest builds a new fixture for each test, so instances planted by one test are not there
  // for the next.
  checks::ScratchDir home_;
};

// Staying silent is a success: exit code 0 with nothing on either stream. Nothing is planted in
// home_ here, so the clear event finds no instance. The handoff variable silences zib by its value
// 1, not by being set, as the row with 0 shows.
TEST_F(ReferenceZib, AnswersTheHostsEvents) {
  const struct {
    const char* what;
    std::string input;
    EnvEdits edits;
    std::string answer;
  } cases[] = {
      {"clean startup", kStartup, {}, kAutoPickAnswer},
      {"startup among the host's other members",
       R"({"session_id":"s","transcript_path":"/t","cwd":"/","hook_event_name":"SessionStart","permission_mode":"default","source":"startup","model":{"id":"m"}})",
       {},
       kAutoPickAnswer},
      {"wrapper agent", R"({"source":"startup","agent_type":"mireth","session_id":"s"})", {}, ""},
      {"other agent type",
       R"({"source":"startup","agent_type":"general","session_id":"s"})",
       {},
       kAutoPickAnswer},
      {"handoff child", kStartup, {{"ZIB_HANDOFF_CHILD", "1"}}, ""},
      {"handoff variable not 1", kStartup, {{"ZIB_HANDOFF_CHILD", "0"}}, kAutoPickAnswer},
      {"clear without a live instance", kClear, {}, ""},
      {"another source", R"({"source":"resume","session_id":"s"})", {}, ""},
      {"no source", R"({"session_id":"s"})", {}, ""},
  };
  for (const auto& c : cases) {
    const checks::Finished finished = session_start(c.input, c.edits);
    EXPECT_EQ(finished.exit_code, 0) << c.what;
    EXPECT_EQ(finished.out, c.answer) << c.what;
    EXPECT_EQ(finished.err, "") << c.what;
  }
}

TEST_F(ReferenceZib, RefusesBadInputWithOneLine) {
  // Only the start of the diagnostic is compared, since the JSON errors go on with detail. The
  // last two rows each meet one limit: the padded object is well formed but has 1048576 + 29
  // bytes, and the nested arrays take 200000 bytes, well under 1 MiB, so it is their depth that is
  // refused.
  const struct {
    const char* what;
    std::string input;
    std::string diagnostic_start;
  } cases[] = {
      {"empty", "", "zib: plugin-session-start: empty input on stdin"},
      {"blank", " \n", "zib: plugin-session-start: empty input on stdin"},
      {"not JSON", "source=startup", "zib: plugin-session-start: input is not JSON: "},
      {"truncated", R"({"source":"star)", "zib: plugin-session-start: input is not JSON: "},
      {"not UTF-8", "{\"source\":\"\xff\"}", "zib: plugin-session-start: input is not JSON: "},
      {"an array", R"(["startup"])", "zib: plugin-session-start: input is not a JSON object"},
      {"source of the wrong type", R"({"source":1})",
       "zib: plugin-session-start: member \"source\" must be a string"},
      {"session of the wrong type", R"({"source":"clear","session_id":[]})",
       "zib: plugin-session-start: member \"session_id\" must be a string"},
      {"agent type of the wrong type", R"({"source":"startup","agent_type":null})",
       "zib: plugin-session-start: member \"agent_type\" must be a string"},
      {"over 1 MiB", R"({"source":"startup","pad":")" + std::string(1 << 20, 'x') + R"("})",
       "zib: plugin-session-start: input on stdin is larger than 1 MiB"},
      {"deeply nested", std::string(100000, '[') + std::string(100000, ']'),
       "zib: plugin-session-start: input nests deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    const checks::Finished finished = session_start(c.input);
    EXPECT_EQ(finished.exit_code, 1) << c.what;
    EXPECT_EQ(finished.out, "") << c.what;
    EXPECT_TRUE(finished.err.starts_with(c.diagnostic_start)) << c.what << ": " << finished.err;
    // The first line feed must also be the last byte, which means exactly one line. For an empty
    // err both sides wrap to the same largest value, so the check of its start above is what
    // catches that.
    EXPECT_EQ(finished.err.find('\n'), finished.err.size() - 1)
        << c.what << ": one line: " << finished.err;
  }
}

TEST_F(ReferenceZib, UsageOnTheCommandLine) {
  const checks::Finished help = run({"--help"}, "");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with("usage: zib plugin-session-start\n")) << help.out;
  // The first element is spelled out as a vector to give the list its element type; the braced
  // ones convert to it. The input is a good startup event, so exit code 2 comes from the arguments
  // alone, apart from the 1 for bad input.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"session-start"}, {"plugin-session-start", "extra"}}) {
    const checks::Finished wrong = run(arguments, kStartup);
    EXPECT_EQ(wrong.exit_code, 2) << testing::PrintToString(arguments);
    EXPECT_EQ(wrong.out, "");
    EXPECT_TRUE(wrong.err.starts_with("usage: zib plugin-session-start\n")) << wrong.err;
  }
}

TEST_F(ReferenceZib, ClearReorientsTowardsALiveInstance) {
  // The pid is that of the checking process itself, which is sure to be running while zib looks.
  plant(home_.path(), "live-one", live_info(kSession, platform::process_id()));
  EXPECT_EQ(session_start(kClear).out, reorientation_answer("live-one"));
  // ZIB_SESSION_ID names the session in place of the payload's.
  const std::string other_session = R"({"source":"clear","session_id":"other"})";
  // The same payload gets nothing without the variable, which shows that the next answer is due to
  // ZIB_SESSION_ID.
  EXPECT_EQ(session_start(other_session).out, "");
  EXPECT_EQ(session_start(other_session, {{"ZIB_SESSION_ID", kSession}}).out,
            reorientation_answer("live-one"));
}

// A home and an instance whose names hold letters beyond ASCII: found, and named in UTF-8.
TEST_F(ReferenceZib, ClearNamesAnInstanceBeyondAsciiAsItIs) {
  const fs::path home = home_.path() / platform::path_from_utf8(checks::kNameBeyondAscii);
  const std::string instance = "live-" + std::string(checks::kNameBeyondAscii);
  // The instance lies in a home nested in home_, so it is found only if QEL_HOME itself is read
  // correctly.
  plant(home, instance, live_info(kSession, platform::process_id()));
  EXPECT_EQ(session_start(kClear, {{"QEL_HOME", platform::utf8_of(home)}}).out,
            reorientation_answer(instance));
}

TEST_F(ReferenceZib, HomeFallsBackToDotQelUnderHome) {
  plant(home_.path() / ".qel", "under-home", live_info(kSession, platform::process_id()));
  // QEL_HOME has to be unset here because run sets it to home_, where the instance is not directly
  // under zibery but below .qel.
  const checks::Finished finished = session_start(
      kClear, {{"QEL_HOME", std::nullopt}, {"HOME", platform::utf8_of(home_.path())}});
  EXPECT_EQ(finished.out, reorientation_answer("under-home"));
}

TEST_F(ReferenceZib, OnlyAReadyRunningLiveRecordOfTheSessionIsLive) {
  // The pid 0x7ffffffe is 2147483646, which still fits a signed 32-bit pid, so it is looked up and
  // not lost to overflow. On POSIX, kill with pid 0 or -1 addresses groups of processes and can
  // succeed, so zib must refuse such values before asking the system.
  const struct {
    const char* what;
    std::string info;
    bool ready;
  } cases[] = {
      {"not ready", live_info(kSession, platform::process_id()), false},
      {"another session", live_info("another", platform::process_id()), true},
      {"not live",
       R"({"pid":)" + std::to_string(platform::process_id()) + R"(,"session_id":")" + kSession +
           R"(","state":"stopped"})",
       true},
      {"no such process", live_info(kSession, 0x7ffffffe), true},
      {"pid 0, the process group", live_info(kSession, 0), true},
      {"negative pid", live_info(kSession, -1), true},
      {"pid as text", R"({"pid":"1","session_id":")" + kSession + R"(","state":"live"})", true},
      {"corrupt", "{\"pid\":", true},
      {"not an object", "[]", true},
  };
  for (const auto& c : cases) {
    // A home for each case, so a ready file planted by one cannot make the candidate of another
    // look ready.
    const checks::ScratchDir home;
    plant(home.path(), "candidate", c.info, c.ready);
    const checks::Finished finished =
        session_start(kClear, {{"QEL_HOME", platform::utf8_of(home.path())}});
    // A record that cannot be used is passed over in silence with exit code 0, unlike bad input on
    // stdin, which ends with 1 and a diagnostic.
    EXPECT_EQ(finished.exit_code, 0) << c.what;
    EXPECT_EQ(finished.out, "") << c.what;
    EXPECT_EQ(finished.err, "") << c.what;
  }
}

}  // namespace
