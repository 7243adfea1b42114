// The input pipe of input_pipe.h. Windows sizes a pipe's buffers as asked, and a write that does
// not fit in the writer's quota stays pending until readers have taken its bytes; with a quota of
// 0 that is every byte. wine keeps the same rule (measured with wine 8: a write of 4 bytes ended
// with the fourth one-byte read of the reader, and no sooner).

#include "input_pipe.h"

#include <atomic>
#include <string>

#include "error.h"

namespace platform::windows {

namespace {

// How many names are tried when another process holds the one this process chose.
constexpr int kNameAttempts = 8;

std::wstring next_pipe_name() {
  static std::atomic<unsigned long> count{0};
  return L"\\\\.\\pipe\\zib-suite-input-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
         std::to_wstring(count.fetch_add(1));
}

std::optional<InputPipe> try_make_input_pipe(const std::wstring& name, std::error_code& error) {
  // The first instance, and the only one: a pipe of that name made by anyone else first is refused
  // rather than shared, and nobody else can open it once the command's end is open.
  UniqueHandle write_end(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
      /*nOutBufferSize=*/0, /*nInBufferSize=*/0, /*nDefaultTimeOut=*/0, nullptr));
  if (!write_end.valid()) {
    error = last_error();
    return std::nullopt;
  }
  // The access the read end of an anonymous pipe gives, so that the command finds what it would
  // find there.
  UniqueHandle read_end(::CreateFileW(name.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, 0,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
  if (!read_end.valid()) {
    error = last_error();
    return std::nullopt;
  }
  error.clear();
  return InputPipe{std::move(write_end), std::move(read_end)};
}

}  // namespace

std::optional<InputPipe> make_input_pipe(std::error_code& error) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::optional<InputPipe> pipe = try_make_input_pipe(next_pipe_name(), error);
    const bool name_taken =
        error.value() == ERROR_ACCESS_DENIED || error.value() == ERROR_PIPE_BUSY;
    if (pipe || !name_taken) return pipe;
  }
  return std::nullopt;
}

PendingWrite::PendingWrite(HANDLE pipe, std::string_view bytes, HANDLE done_event)
    : pipe_(pipe), size_(bytes.size()) {
  overlapped_.hEvent = done_event;
  ::ResetEvent(done_event);
  if (!::WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &overlapped_) &&
      ::GetLastError() != ERROR_IO_PENDING) {
    failed_ = true;
  }
}

PendingWrite::~PendingWrite() {
  if (done()) return;
  ::CancelIoEx(pipe_, &overlapped_);
  DWORD count = 0;
  ::GetOverlappedResult(pipe_, &overlapped_, &count, TRUE);
}

bool PendingWrite::done() const { return failed_ || HasOverlappedIoCompleted(&overlapped_); }

std::optional<std::size_t> PendingWrite::taken() {
  DWORD count = 0;
  if (failed_ || !::GetOverlappedResult(pipe_, &overlapped_, &count, FALSE)) return std::nullopt;
  return count;
}

}  // namespace platform::windows
