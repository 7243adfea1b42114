// Which files of a folder some process opens while a watch lasts: how a check tells that the sweep
// never opened a neighbour's file, which leaves no other trace.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace checks {

class OpenWatch {
 public:
  // Watches the entries of `folder` from now on, where the system can (Linux's inotify).
  explicit OpenWatch(const std::filesystem::path& folder);
  // Not defaulted: where there is a watch, it is closed here.
  ~OpenWatch();  // NOLINT(performance-trivially-destructible)
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  // The names of the entries opened since the watch began, once each in the order of their first
  // open; nothing where the system cannot watch.
  [[nodiscard]] std::optional<std::vector<std::string>> opened() const;

 private:
  int fd_ = -1;
};

}  // namespace checks
