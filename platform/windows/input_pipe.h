// The pipe a command reads its input from, made so that a write on it ends only once the command
// has taken every byte of it: the run's one way on Windows to know that the command has read the
// first piece of an input given in two. Counting the bytes left in an ordinary pipe needs
// PeekNamedPipe on the command's own end, and Windows serialises that behind the command's blocked
// read on the same end, so the count comes only once the command has read.
#pragma once

#include <windows.h>

#include <cstddef>
#include <optional>
#include <string_view>
#include <system_error>

#include "unique_handle.h"

namespace platform::windows {

struct InputPipe {
  UniqueHandle write_end;  // the run's, for overlapped writes only
  UniqueHandle read_end;   // the command's
};

// A named pipe of this process's own that holds no byte itself (an outbound quota of 0), with its
// command's end opened; no other process can have made it first or opened it.
[[nodiscard]] std::optional<InputPipe> make_input_pipe(std::error_code& error);

// One overlapped write in flight on an input pipe, signalling `done_event` (a manual-reset event)
// when it ends. Cancelled, and waited for, when it goes unfinished, so that the system never
// writes into a request that is gone.
class PendingWrite {
 public:
  PendingWrite(HANDLE pipe, std::string_view bytes, HANDLE done_event);
  ~PendingWrite();
  PendingWrite(const PendingWrite&) = delete;
  PendingWrite& operator=(const PendingWrite&) = delete;

  [[nodiscard]] HANDLE done_event() const { return overlapped_.hEvent; }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool done() const;
  // Once done: how many bytes the command took; nothing when the write failed (it closed its end,
  // or ended).
  [[nodiscard]] std::optional<std::size_t> taken();

 private:
  HANDLE pipe_;
  std::size_t size_;
  OVERLAPPED overlapped_{};
  bool failed_ = false;  // refused at once: no completion will come
};

}  // namespace platform::windows
