// The ways a run can end, with the system's shell as the command.

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/command.h"
#include "platform/run.h"

namespace {

using namespace std::chrono_literals;

platform::Command shell(std::string script) {
  return std::move(platform::Command("/bin/sh").arg("-c").arg(std::move(script)));
}

TEST(Run, StopsAtTheCaptureLimitAndKillsTheCommand) {
  const platform::RunResult result =
      platform::run(shell("exec cat /dev/zero"), {}, {.capture_limit = std::size_t{1} << 20});
  EXPECT_EQ(result.end, platform::RunEnd::capture_limit_reached);
  EXPECT_EQ(result.streams, std::vector{platform::OutputStream::stdout_stream});
  EXPECT_EQ(result.out.size(), (std::size_t{1} << 20) + 1) << "one byte past the limit shows it";
  ASSERT_TRUE(result.status.has_value());
  EXPECT_EQ(result.status->describe(), "signal: 9 (SIGKILL)");
}

TEST(Run, EndsWhenOutputIsHeldOpenPastTheGrace) {
  const platform::RunResult result =
      platform::run(shell("sleep 60 & echo answered"), {}, {.output_grace = 200ms});
  EXPECT_EQ(result.end, platform::RunEnd::output_held_open);
  EXPECT_EQ(result.streams, (std::vector{platform::OutputStream::stdout_stream,
                                         platform::OutputStream::stderr_stream}));
  EXPECT_EQ(result.out.bytes(), "answered\n");
  ASSERT_TRUE(result.status.has_value());
  EXPECT_TRUE(result.status->success());
}

// What the command wrote, and the streams' end, are taken before the grace's end is judged: with
// no grace at all, a command that answered and exited has ended cleanly, and one whose background
// process holds its output open has its answer kept.
TEST(Run, TakesWhatTheStreamsHoldWhenTheGraceRunsOut) {
  const platform::RunResult answered =
      platform::run(shell("echo answered; echo noted >&2"), {}, {.output_grace = 0ms});
  EXPECT_EQ(answered.end, platform::RunEnd::exited);
  EXPECT_EQ(answered.out.bytes(), "answered\n");
  EXPECT_EQ(answered.err.bytes(), "noted\n");
  const platform::RunResult held =
      platform::run(shell("exec 2>&-; echo answered; sleep 60 &"), {}, {.output_grace = 0ms});
  EXPECT_EQ(held.end, platform::RunEnd::output_held_open);
  EXPECT_EQ(held.streams, std::vector{platform::OutputStream::stdout_stream});
  EXPECT_EQ(held.out.bytes(), "answered\n");
}

// More input than a pipe holds, taken by a child that first writes more than a pipe holds.
TEST(Run, ExchangesLargeInputAndOutputWithoutStalling) {
  const std::string input(1 << 20, 'i');
  const platform::RunResult result =
      platform::run(shell("head -c 1048576 /dev/zero >&2; wc -c"), input);
  EXPECT_EQ(result.end, platform::RunEnd::exited);
  EXPECT_EQ(result.out.bytes(), "1048576\n");
  EXPECT_EQ(result.err.size(), std::size_t{1} << 20);
}

// As a Node program gives its children: input, output and the two pieces of an input as over pipes.
TEST(Run, GivesSocketPairsAsTheStandardStreamsWhenAsked) {
  const platform::RunLimits sockets{.standard_streams = platform::StandardStreams::socket_pairs};
  ASSERT_TRUE(platform::gives_socket_streams());
  const platform::RunResult whole = platform::run(
      shell("test -S /dev/stdin && test -S /dev/stdout && test -S /dev/stderr && wc -c; "
            "echo noted >&2"),
      "hello", sockets);
  EXPECT_EQ(whole.end, platform::RunEnd::exited);
  EXPECT_EQ(whole.out.bytes(), "5\n");
  EXPECT_EQ(whole.err.bytes(), "noted\n");
  platform::RunLimits in_pieces = sockets;
  in_pieces.input_pause_at = 4;
  in_pieces.input_pause = 300ms;
  const platform::RunResult pieces = platform::run(
      shell("sleep 0.4; dd bs=4096 count=1 2>/dev/null | wc -c; wc -c"), "helloworld", in_pieces);
  EXPECT_EQ(pieces.end, platform::RunEnd::exited);
  EXPECT_EQ(pieces.out.bytes(), "4\n6\n");
}

}  // namespace
