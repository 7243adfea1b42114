// Runs a command to its end: starts it in a process tree of its own, writes its input while it
// drains both output streams, and waits. Whatever the command started is gone when `run` returns,
// however the run ended, in a bounded time whatever it does; a process that refuses to be killed
// ends the run with its name.
#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/capture.h"
#include "platform/command.h"

namespace platform {

// After the command itself has exited, how long processes it started may keep its output streams
// open before they are killed. Long enough for a well-behaved background process to let go of
// the streams it inherited, short enough not to be mistaken for a hang.
constexpr std::chrono::seconds kOutputGraceAfterExit{3};

// A run stops reading a stream, and ends, once this much has arrived on it.
constexpr std::size_t kDefaultCaptureLimit = std::size_t{1} << 30;

// How long processes the run may not kill (a program that made itself another user's, where the
// system refuses the signal) get to end by themselves once the run is over, before the run gives
// up on them and says so.
constexpr std::chrono::seconds kUnkillableGrace{3};

// How long a run waits for the command to take the first piece of an input given in two before it
// goes on with the pause and the rest all the same. Long enough for a command that starts through
// an interpreter on a loaded machine, so that the pause really falls between two of its reads; a
// bound only so that a command that never reads its input still gets the rest of it.
constexpr std::chrono::seconds kFirstPieceWait{30};

enum class OutputStream { stdout_stream, stderr_stream };

// "stdout" or "stderr".
[[nodiscard]] std::string_view stream_name(OutputStream stream);

// How the command's own process ended.
struct ExitStatus {
  // signalled: killed by a signal; on Windows, which has none, ended by an exception (the code is
  // then the NTSTATUS error the system reports, 0xC000xxxx).
  enum class Kind { exited, signalled };
  Kind kind = Kind::exited;
  int code = 0;  // the exit code, or the number of the signal
  bool core_dumped = false;

  [[nodiscard]] bool success() const { return kind == Kind::exited && code == 0; }
  [[nodiscard]] bool crashed() const { return kind == Kind::signalled; }
  // "exit status: 3", "signal: 11 (SIGSEGV) (core dumped)",
  // "exception: 0xC0000005 (STATUS_ACCESS_VIOLATION)".
  [[nodiscard]] std::string describe() const;
};

// Every way a run can end.
enum class RunEnd {
  exited,                 // the command exited and its output streams closed; see `status`
  could_not_prepare,      // this process could not make what a run needs of its own (pipes, a
                          // job; descriptors or handles run out): `error`; nothing was started
  could_not_start,        // see `error`
  output_held_open,       // the command exited, but `streams` stayed open past the grace
  capture_limit_reached,  // `streams` carried more than the limit
  left_running,           // `survivors` still ran past the unkillable grace, whatever else
                          // happened: they refused the signal (`error`), or took it and did not
                          // end (frozen, in an uninterruptible wait; `error` is empty then)
  interrupted,            // an interruption signal arrived (see interruption.h)
  system_error,           // waiting or polling failed; see `error`
};

// The enumerator's own name: "exited", "output_held_open"...
[[nodiscard]] std::string_view run_end_name(RunEnd end);

// How a duration reads in a message, unit included: "3 s" for whole seconds, else "500 ms", so
// that a message stays true whatever the grace it names is set to.
[[nodiscard]] std::string duration_name(std::chrono::milliseconds duration);

// What the command's standard input, output and error are connected to.
enum class StandardStreams {
  pipes,
  // A connected pair of Unix-domain stream sockets for each, as a Node program (libuv) gives its
  // children on POSIX systems. Where there are none (see `gives_socket_streams`), pipes.
  socket_pairs,
};

// Whether a run can give a command sockets as its standard streams: on POSIX systems. Windows
// gives a child's streams as pipes, and so does Node there.
[[nodiscard]] bool gives_socket_streams();

struct RunLimits {
  std::chrono::milliseconds output_grace = kOutputGraceAfterExit;
  std::size_t capture_limit = kDefaultCaptureLimit;
  // The input goes in two pieces when this falls inside it: the bytes before it first, the rest
  // `input_pause` after the command has read every byte of the first piece (or after
  // kFirstPieceWait, see input_pieces.h), as a writer that produces its input in pieces would. So
  // on every system: POSIX counts the bytes left in the pipe, Windows gives the command a pipe that
  // holds no byte, whose writes end only once the command has read them (docs/platforms.md).
  std::size_t input_pause_at = std::numeric_limits<std::size_t>::max();
  std::chrono::milliseconds input_pause{0};
  std::chrono::milliseconds unkillable_grace = kUnkillableGrace;
  StandardStreams standard_streams = StandardStreams::pipes;
};

// A process the run could not kill.
struct Survivor {
  long pid = 0;
  std::string program;  // its program's name, or "" where the system does not tell
  // Its state as the system tells it when the run gave up on it, letter and name:
  // "D (disk sleep)", "S (sleeping)"; "" where the system does not tell (Linux's /proc does).
  std::string state;

  friend bool operator==(const Survivor&, const Survivor&) = default;
};

struct RunResult {
  RunEnd end = RunEnd::exited;
  // Known when the command's own process ended before the run did (on POSIX, also when the run
  // killed it): always for exited and output_held_open.
  std::optional<ExitStatus> status;
  // For could_not_prepare, could_not_start and system_error; for left_running when a survivor
  // refused the signal.
  std::error_code error;
  std::vector<OutputStream> streams;  // for output_held_open and capture_limit_reached
  std::vector<Survivor> survivors;    // for left_running, the command's own process first
  long pid = 0;                       // the command's process id, once started
  // Processes the command left behind, alive after it ended, that the run had to kill: those that
  // left its process group are counted where the system can (Linux), those still in it are not.
  int stragglers = 0;
  Capture out;
  Capture err;
};

// Whether a run can kill the processes a command leaves behind after they left its process group
// (setsid, a double fork): only where this process can be the reaper of its orphaned descendants
// (Linux, natively; not under qemu's user-mode emulation, nor on macOS and the BSDs), and on
// Windows, where the command's job object holds every process it starts.
[[nodiscard]] bool contains_detached_processes();

// Runs `command` with `input` on its standard input. Its standard output and standard error are
// captured; every other descriptor of this process stays out of it, and it starts with the
// default disposition of every signal and an empty signal mask, on POSIX in a session of its own
// with no controlling terminal (where the C library can start one so), and on Linux in a cgroup of
// its own where this process may make one.
//
// While a run ends, it owns every child of this process: it reaps whatever was left to it.
[[nodiscard]] RunResult run(const Command& command, std::string_view input,
                            const RunLimits& limits = {});

}  // namespace platform
