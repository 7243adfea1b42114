// A file descriptor owned by one scope.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <optional>
#include <system_error>
#include <utility>

namespace platform::posix {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool is_open() const { return fd_ >= 0; }
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// A pipe whose ends are both close-on-exec; nothing, with `error` set, when the system has none.
std::optional<Pipe> make_pipe(std::error_code& error);

// A connected pair of Unix-domain stream sockets, both close-on-exec, taken as a pipe: either end
// reads what the other writes, and a side's end of file comes once every descriptor of the other
// end is closed. Nothing, with `error` set, when the system has none.
std::optional<Pipe> make_socket_pair(std::error_code& error);

// Reads and writes on `fd` return at once rather than wait.
void set_non_blocking(int fd);

// The bytes in the pipe of `fd` that no reader has taken yet (FIONREAD: not in POSIX, but every
// POSIX system has it for a read end); nothing where the system does not tell.
std::optional<std::size_t> unread_bytes(int fd);

// Whether no reader is left of the pipe whose write end is `fd`: a write would fail with EPIPE.
bool readers_gone(int fd);

}  // namespace platform::posix
