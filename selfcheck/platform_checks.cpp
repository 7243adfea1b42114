// Checks of the platform layer on its own: the lossy reading of UTF-8, the rules that decide how
// a run ends here, and an input written in two pieces, with the fake that counts its reads; the
// ways a run can end that the suite's checks reach only slowly or not at all, in one file per
// system family.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/command.h"
#include "platform/environment.h"
#include "platform/input_pieces.h"
#include "platform/path_text.h"
#include "platform/run.h"
#include "platform/run_end.h"
#include "platform/utf8.h"

namespace {

using namespace std::chrono_literals;
using platform::OutputStream;
using platform::RunEnd;

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(LossyUtf8, ReplacesEachMaximalIllFormedSubpartOnce) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80"},  // valid, kept as is
      {"\xFF\xFE", kReplacement + kReplacement},                           // never valid
      {"\xC0\xAF", kReplacement + kReplacement},                           // overlong lead
      {"\xE0\x80\xAF", kReplacement + kReplacement + kReplacement},        // overlong
      {"\xED\xA0\x80", kReplacement + kReplacement + kReplacement},        // surrogate
      {"\xF4\x90\x80\x80",
       kReplacement + kReplacement + kReplacement + kReplacement},  // > U+10FFFF
      {"a\xE2\x82", "a" + kReplacement},                            // cut short at the end
      {"\xE2\x82"
       "b",
       kReplacement + "b"},  // cut short before ASCII
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(platform::decode_utf8_lossy(bytes), text) << testing::PrintToString(bytes);
  }
}

// A path given as UTF-8 text names the file the system names with those letters, and the name the
// system hands back reads as the same text, through the environment as well.
TEST(PathText, NameBeyondAsciiIsMadeFoundAndReadBack) {
  const checks::ScratchDir scratch;
  const std::filesystem::path made = platform::path_from_utf8(
      platform::utf8_of(scratch.path()) + "/" + std::string(checks::kNameBeyondAscii));
  std::filesystem::create_directory(made);
  checks::write_file(made / "inside", "read back");

  const std::filesystem::directory_iterator listing(scratch.path());
  ASSERT_NE(listing, std::filesystem::directory_iterator());
  const std::filesystem::path found = listing->path();
  // The same letters as the compiler's UTF-8, which the standard converts without a code page.
  EXPECT_EQ(found.filename(), std::filesystem::path(u8"w\u00F6rk dir \u2603 \U0001D11E"));
  EXPECT_EQ(platform::utf8_of(found.filename()), checks::kNameBeyondAscii);

  ASSERT_FALSE(platform::set_env("PATH_TEXT_CHECK", platform::utf8_of(found)));
  const std::optional<std::string> passed_on = platform::get_env("PATH_TEXT_CHECK");
  (void)platform::unset_env("PATH_TEXT_CHECK");
  ASSERT_TRUE(passed_on);
  EXPECT_EQ(checks::read_file(platform::path_from_utf8(*passed_on) / "inside"), "read back");
}

// What a run has seen, each case at a moment `now` after a start at kStart, with a grace of 3 s.
const platform::RunClock::time_point kStart = platform::RunClock::time_point{} + 1h;
constexpr std::chrono::milliseconds kGrace = 3s;
constexpr platform::StreamSeen kOpen{.open = true, .over_limit = false};
constexpr platform::StreamSeen kClosed{.open = false, .over_limit = false};
constexpr platform::StreamSeen kOpenOverLimit{.open = true, .over_limit = true};
constexpr platform::StreamSeen kClosedOverLimit{.open = false, .over_limit = true};
const std::vector<OutputStream> kNone;
const std::vector<OutputStream> kStdout{OutputStream::stdout_stream};
const std::vector<OutputStream> kStderr{OutputStream::stderr_stream};
const std::vector<OutputStream> kBoth{OutputStream::stdout_stream, OutputStream::stderr_stream};

struct RunCase {
  const char* what;
  platform::RunObservation seen;
  platform::RunVerdict verdict;
};

void expect_verdicts(const std::vector<RunCase>& cases) {
  for (const RunCase& c : cases) {
    const platform::RunVerdict verdict = platform::judge_run(c.seen);
    EXPECT_EQ(verdict.end, c.verdict.end) << c.what;
    EXPECT_EQ(verdict.streams, c.verdict.streams) << c.what;
    EXPECT_EQ(verdict.grace_left, c.verdict.grace_left) << c.what;
    EXPECT_EQ(verdict.take_readable_output, c.verdict.take_readable_output) << c.what;
  }
}

// Messages name a grace with its unit, whatever it is set to.
TEST(DurationName, ReadsInSecondsWhenWholeElseInMilliseconds) {
  const struct {
    std::chrono::milliseconds duration;
    std::string name;
  } cases[] = {{3s, "3 s"}, {0ms, "0 s"}, {500ms, "500 ms"}, {1500ms, "1500 ms"}, {60s, "60 s"}};
  for (const auto& [duration, name] : cases) {
    EXPECT_EQ(platform::duration_name(duration), name) << duration.count() << " ms";
  }
}

TEST(RunEnd, GoesOnWhileTheCommandRunsAndEndsByItsExitOnceBothStreamsClose) {
  expect_verdicts({
      {"running", {.now = kStart + 5s, .out = kOpen, .err = kOpen, .output_grace = kGrace}, {}},
      {"running with both streams closed, which a command may do and go on",
       {.now = kStart + 5s, .out = kClosed, .err = kClosed, .output_grace = kGrace},
       {}},
      {"exited with both streams closed",
       {.now = kStart, .exited_at = kStart, .out = kClosed, .err = kClosed, .output_grace = kGrace},
       {RunEnd::exited, kNone, {}}},
      {"exited, the streams closing within the grace",
       {.now = kStart + 2s,
        .exited_at = kStart,
        .out = kClosed,
        .err = kClosed,
        .output_grace = kGrace},
       {RunEnd::exited, kNone, {}}},
  });
}

// The grace is counted from the exit, and the run is told how much of it is left to wait.
TEST(RunEnd, GivesStreamsHeldOpenAfterTheExitTheGraceAndNoMore) {
  expect_verdicts({
      {"exited just now",
       {.now = kStart, .exited_at = kStart, .out = kOpen, .err = kClosed, .output_grace = kGrace},
       {std::nullopt, kNone, kGrace}},
      {"within the grace",
       {.now = kStart + 1200ms,
        .exited_at = kStart,
        .out = kClosed,
        .err = kOpen,
        .output_grace = kGrace},
       {std::nullopt, kNone, 1800ms}},
      {"the grace over to the tick",
       {.now = kStart + kGrace,
        .exited_at = kStart,
        .out = kOpen,
        .err = kClosed,
        .output_grace = kGrace,
        .readable_output_taken = true},
       {RunEnd::output_held_open, kStdout, {}}},
      {"long past the grace, stderr held",
       {.now = kStart + 60s,
        .exited_at = kStart,
        .out = kClosed,
        .err = kOpen,
        .output_grace = kGrace,
        .readable_output_taken = true},
       {RunEnd::output_held_open, kStderr, {}}},
      {"long past the grace, both held",
       {.now = kStart + 60s,
        .exited_at = kStart,
        .out = kOpen,
        .err = kOpen,
        .output_grace = kGrace,
        .readable_output_taken = true},
       {RunEnd::output_held_open, kBoth, {}}},
      {"no grace at all",
       {.now = kStart,
        .exited_at = kStart,
        .out = kOpen,
        .err = kOpen,
        .output_grace = 0ms,
        .readable_output_taken = true},
       {RunEnd::output_held_open, kBoth, {}}},
  });
}

// Once the grace is over, what the streams hold is taken before anything is decided: a reader that
// was not scheduled in time must not make output written, or a stream closed, within the grace
// count as held open past it.
TEST(RunEnd, TakesWhatTheStreamsHoldBeforeCallingThemHeldOpen) {
  expect_verdicts({
      {"the grace over, nothing taken yet",
       {.now = kStart + kGrace,
        .exited_at = kStart,
        .out = kOpen,
        .err = kClosed,
        .output_grace = kGrace},
       {std::nullopt, kNone, {}, true}},
      {"no grace at all, nothing taken yet",
       {.now = kStart, .exited_at = kStart, .out = kOpen, .err = kOpen, .output_grace = 0ms},
       {std::nullopt, kNone, {}, true}},
      {"the taking found both streams' end",
       {.now = kStart + 60s,
        .exited_at = kStart,
        .out = kClosed,
        .err = kClosed,
        .output_grace = kGrace,
        .readable_output_taken = true},
       {RunEnd::exited, kNone, {}}},
      {"the taking passed the capture limit",
       {.now = kStart + 60s,
        .exited_at = kStart,
        .out = kOpenOverLimit,
        .err = kClosed,
        .output_grace = kGrace,
        .readable_output_taken = true},
       {RunEnd::capture_limit_reached, kStdout, {}}},
      {"an interruption comes before the taking",
       {.now = kStart + 60s,
        .interruption_pending = true,
        .exited_at = kStart,
        .out = kOpen,
        .err = kOpen,
        .output_grace = kGrace},
       {RunEnd::interrupted, kNone, {}}},
  });
}

// A stream over the limit was cut short: no end that claims the output whole may be given, even
// where the reading stopped at the limit looks like the stream's end.
TEST(RunEnd, EndsAtTheCaptureLimitBeforeAnyEndByTheExit) {
  expect_verdicts({
      {"stdout over while running",
       {.now = kStart, .out = kOpenOverLimit, .err = kOpen, .output_grace = kGrace},
       {RunEnd::capture_limit_reached, kStdout, {}}},
      {"both over while running",
       {.now = kStart, .out = kOpenOverLimit, .err = kClosedOverLimit, .output_grace = kGrace},
       {RunEnd::capture_limit_reached, kBoth, {}}},
      {"over and no longer read after the exit",
       {.now = kStart + 1s,
        .exited_at = kStart,
        .out = kClosedOverLimit,
        .err = kClosed,
        .output_grace = kGrace},
       {RunEnd::capture_limit_reached, kStdout, {}}},
      {"over while held open past the grace",
       {.now = kStart + 60s,
        .exited_at = kStart,
        .out = kOpen,
        .err = kOpenOverLimit,
        .output_grace = kGrace},
       {RunEnd::capture_limit_reached, kStderr, {}}},
  });
}

TEST(RunEnd, EndsByAnInterruptionBeforeAnythingElse) {
  expect_verdicts({
      {"while running",
       {.now = kStart,
        .interruption_pending = true,
        .out = kOpen,
        .err = kOpen,
        .output_grace = kGrace},
       {RunEnd::interrupted, kNone, {}}},
      {"with both streams over the limit",
       {.now = kStart,
        .interruption_pending = true,
        .out = kOpenOverLimit,
        .err = kOpenOverLimit,
        .output_grace = kGrace},
       {RunEnd::interrupted, kNone, {}}},
      {"after a clean exit",
       {.now = kStart,
        .interruption_pending = true,
        .exited_at = kStart,
        .out = kClosed,
        .err = kClosed,
        .output_grace = kGrace},
       {RunEnd::interrupted, kNone, {}}},
      {"past the grace",
       {.now = kStart + 60s,
        .interruption_pending = true,
        .exited_at = kStart,
        .out = kOpen,
        .err = kOpen,
        .output_grace = kGrace},
       {RunEnd::interrupted, kNone, {}}},
  });
}

// The pause before the second piece begins once the command has read the first whole, so that a
// command that starts slowly and then reads once cannot find both pieces there; waiting ends where
// it could show nothing more.
TEST(FirstPiece, IsWaitedForUntilTakenOrNothingMoreCanBeSeen) {
  constexpr auto kWait = platform::kFirstPieceWait;
  constexpr auto kLook = platform::kFirstPieceLookInterval;
  const struct {
    const char* what;
    platform::FirstPieceSeen seen;
    platform::FirstPieceVerdict verdict;
  } cases[] = {
      {"unread, just written", {.now = kStart, .written_at = kStart, .unread = 12}, {false, kLook}},
      {"partly read, long after",
       {.now = kStart + 20s, .written_at = kStart, .unread = 1},
       {false, kLook}},
      {"unread, the wait nearly over",
       {.now = kStart + kWait - 2ms, .written_at = kStart, .unread = 12},
       {false, 2ms}},
      {"all read", {.now = kStart + 1ms, .written_at = kStart, .unread = 0}, {true, {}}},
      {"unread, the wait over",
       {.now = kStart + kWait, .written_at = kStart, .unread = 12},
       {true, {}}},
      {"unread, the command exited",
       {.now = kStart, .written_at = kStart, .unread = 12, .command_exited = true},
       {true, {}}},
      {"unread, the input closed",
       {.now = kStart, .written_at = kStart, .unread = 12, .input_closed = true},
       {true, {}}},
      {"the system cannot tell",
       {.now = kStart, .written_at = kStart, .unread = std::nullopt},
       {true, {}}},
      {"a shorter wait, over",
       {.now = kStart + 1s, .written_at = kStart, .unread = 12, .wait = 1s},
       {true, {}}},
  };
  for (const auto& [what, seen, verdict] : cases) {
    EXPECT_EQ(platform::judge_first_piece(seen), verdict) << what;
  }
}

// The first piece is all a read finds until the pause is over, and the pause begins only once the
// command has read the first piece whole: a command that starts slowly and then reads once still
// finds the first piece alone, and one that takes a byte at a time gets every byte, the pause
// after the first piece's last.
TEST(Run, WritesTheSecondPieceOnlyOnceTheFirstIsTaken) {
  constexpr std::chrono::milliseconds kPause = 300ms;
  const struct {
    std::chrono::milliseconds start_delay;
    const char* read_size;
    std::string reads;
  } cases[] = {
      {0ms, "65536", "4\n6\n"},
      {400ms, "65536", "4\n6\n"},
      {400ms, "1", "1\n1\n1\n1\n1\n1\n1\n1\n1\n1\n"},
  };
  for (const auto& [start_delay, read_size, reads] : cases) {
    const std::string what =
        "a start of " + platform::duration_name(start_delay) + ", reads of " + read_size + " bytes";
    const auto started = std::chrono::steady_clock::now();
    const platform::RunResult result =
        platform::run(platform::Command(platform::utf8_of(checks::fake("counts-input-reads")))
                          .set_env("ZIB_START_DELAY_MS", std::to_string(start_delay.count()))
                          .set_env("ZIB_READ_SIZE", read_size),
                      "helloworld", {.input_pause_at = 4, .input_pause = kPause});
    EXPECT_EQ(result.end, RunEnd::exited) << what;
    EXPECT_EQ(result.out.bytes(), reads) << what;
    EXPECT_GE(std::chrono::steady_clock::now() - started, start_delay + kPause) << what;
  }
}

// Processes that would not die outlast any other end but an interruption's, and an interruption
// while the end waits for them outlasts that.
// A path to no file, with and without the extension a Windows program has, and a bare name that
// no folder of PATH holds.
TEST(Run, NamesAProgramThatCannotStart) {
  if (!checks::emulator().empty()) {
    GTEST_SKIP() << "under qemu a failed exec shows as exit status 127, not as an error";
  }
  const checks::ScratchDir scratch;
  const std::string missing = platform::utf8_of(scratch.path() / "nonexistent" / "program");
  for (const std::string& program :
       {missing, missing + ".exe", std::string("no-such-program-on-the-path")}) {
    const platform::RunResult result = platform::run(platform::Command(program), {});
    EXPECT_EQ(result.end, RunEnd::could_not_start) << program;
    EXPECT_EQ(result.error, std::errc::no_such_file_or_directory) << program;
  }
}

TEST(RunEnd, TakesWhatTheEndOfTheTreeFound) {
  const struct {
    RunEnd exchange_end;
    platform::TreeEndSeen seen;
    RunEnd end;
  } cases[] = {
      {RunEnd::exited, {.survivors = false, .interrupted = false}, RunEnd::exited},
      {RunEnd::output_held_open,
       {.survivors = false, .interrupted = false},
       RunEnd::output_held_open},
      {RunEnd::exited, {.survivors = true, .interrupted = false}, RunEnd::left_running},
      {RunEnd::output_held_open, {.survivors = true, .interrupted = false}, RunEnd::left_running},
      {RunEnd::capture_limit_reached,
       {.survivors = true, .interrupted = false},
       RunEnd::left_running},
      {RunEnd::system_error, {.survivors = true, .interrupted = false}, RunEnd::left_running},
      {RunEnd::interrupted, {.survivors = true, .interrupted = false}, RunEnd::interrupted},
      {RunEnd::exited, {.survivors = false, .interrupted = true}, RunEnd::interrupted},
      {RunEnd::capture_limit_reached,
       {.survivors = false, .interrupted = true},
       RunEnd::interrupted},
  };
  for (const auto& [exchange_end, seen, end] : cases) {
    EXPECT_EQ(platform::judge_tree_end(exchange_end, seen), end)
        << platform::run_end_name(exchange_end) << (seen.survivors ? ", survivors" : "")
        << (seen.interrupted ? ", interrupted" : "");
  }
}

}  // namespace
