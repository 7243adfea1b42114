// The rule of input_pieces.h; nothing here depends on a system.

#include "platform/input_pieces.h"

#include <algorithm>

namespace platform {

FirstPieceVerdict judge_first_piece(const FirstPieceSeen& seen) {
  if (seen.command_exited || seen.input_closed || !seen.unread || *seen.unread == 0) {
    return {true, {}};
  }
  const RunClock::duration wait_left = seen.written_at + seen.wait - seen.now;
  if (wait_left <= RunClock::duration::zero()) return {true, {}};
  return {false, std::min<RunClock::duration>(wait_left, kFirstPieceLookInterval)};
}

}  // namespace platform
