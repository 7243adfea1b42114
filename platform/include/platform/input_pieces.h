// The rule that decides when a run writes the second piece of an input given in two (see
// RunLimits::input_pause_at), written once for every system: each family looks at its input pipe
// in its own way and asks this rule what it has seen. A pure function, so that every case can be
// put to it without starting a process.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "platform/run.h"
#include "platform/run_end.h"

namespace platform {

// While the run waits for the first piece to be taken, how often it looks at the pipe: no system
// wakes a writer when a pipe becomes empty.
constexpr std::chrono::milliseconds kFirstPieceLookInterval{5};

// What a run has seen of its command's input at `now`, once the first piece is in the pipe.
struct FirstPieceSeen {
  RunClock::time_point now{};
  RunClock::time_point written_at{};  // when the first piece's last byte went into the pipe
  // The bytes in the pipe that no reader has taken yet; nothing where the system cannot tell. On
  // Windows, the bytes of the first piece's last write while it is pending: a write there ends
  // only once every byte of it has been taken, and until then none counts as taken.
  std::optional<std::size_t> unread;
  bool command_exited = false;
  bool input_closed = false;  // no reader of the input is left
  std::chrono::milliseconds wait = kFirstPieceWait;
};

// Whether the pause before the second piece begins, or when to look again.
struct FirstPieceVerdict {
  bool taken = false;                               // the pause begins now
  std::optional<RunClock::duration> look_again_in;  // while not taken

  friend bool operator==(const FirstPieceVerdict&, const FirstPieceVerdict&) = default;
};

// The pause begins once the command has read every byte of the first piece, so that a command
// that starts slowly and then reads once still finds the first piece alone. It also begins, as if
// the piece were taken, when waiting could show nothing more: the command has exited or closed its
// input, the system cannot tell the unread bytes, or the wait is over.
[[nodiscard]] FirstPieceVerdict judge_first_piece(const FirstPieceSeen& seen);

}  // namespace platform
