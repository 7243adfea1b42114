// Systems without inotify: no watch, and the checks that need one say so.

#include "open_watch.h"

namespace checks {

OpenWatch::OpenWatch(const std::filesystem::path& /*folder*/) {}

OpenWatch::~OpenWatch() = default;

// A member, as where there is a watch to read.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
std::optional<std::vector<std::string>> OpenWatch::opened() const { return std::nullopt; }

}  // namespace checks
