#include "unique_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "fast_paths.h"

namespace platform::posix {

std::optional<Pipe> make_pipe(std::error_code& error) {
  int fds[2] = {-1, -1};
  std::optional<int> result = fast::cloexec_pipe(fds);
  if (!result) {
    result = ::pipe(fds);
    if (*result == 0) {
      ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
      ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    }
  }
  if (*result != 0) {
    error = {errno, std::generic_category()};
    return std::nullopt;
  }
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::optional<Pipe> make_socket_pair(std::error_code& error) {
  int fds[2] = {-1, -1};
  // Not every system takes SOCK_CLOEXEC; no child is started while the run is prepared.
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    error = {errno, std::generic_category()};
    return std::nullopt;
  }
  Pipe pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
  for (const int fd : fds) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
      error = {errno, std::generic_category()};
      return std::nullopt;
    }
  }
  return pair;
}

void set_non_blocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

std::optional<std::size_t> unread_bytes(int fd) {
  int count = 0;
  if (::ioctl(fd, FIONREAD, &count) != 0 || count < 0) return std::nullopt;
  return static_cast<std::size_t>(count);
}

bool readers_gone(int fd) {
  // The zero timeout makes this a glance that never blocks.
  pollfd polled{fd, POLLOUT, 0};
  return ::poll(&polled, 1, 0) > 0 && (polled.revents & (POLLERR | POLLHUP)) != 0;
}

}  // namespace platform::posix
