/*
 * Has inotify queue the opens in the folder from construction on, and reads them into names on
 * request; a negative descriptor means no watch.
 */
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "open_watch.h"

namespace checks {

OpenWatch::OpenWatch(const std::filesystem::path& folder)
    : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN) < 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

OpenWatch::~OpenWatch() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::vector<std::string>> OpenWatch::opened() const {
  if (fd_ < 0) return std::nullopt;
  std::vector<std::string> names;
  alignas(inotify_event) std::array<char, std::size_t{64} * 1024> buffer{};
  // The descriptor is non-blocking, so an empty queue makes read return -1 and ends the loop.
  for (ssize_t count = 0; (count = ::read(fd_, buffer.data(), buffer.size())) > 0;) {
    for (ssize_t at = 0; at < count;) {
      inotify_event event{};
      std::memcpy(&event, buffer.data() + at, sizeof event);
      // The folder's own opening (a listing) has no name.
      if (event.len > 0) {
        const std::string name(buffer.data() + at + sizeof event);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
      }
      // `len` includes the null padding after the name: "inside" padded to 16 bytes moves on by 16
      // + 16 = 32.
      at += static_cast<ssize_t>(sizeof event + event.len);
    }
  }
  return names;
}

}  // namespace checks
