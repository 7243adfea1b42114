#include "pid_namespace.h"

namespace platform::posix {

// POSIX has no pid namespaces: the caller starts the program as a child of its own.
std::optional<Keeper> start_kept(const std::function<void()>& /*become*/, unsigned /*slot*/,
                                 std::error_code& error) {
  error.clear();
  return std::nullopt;
}

std::optional<pid_t> kept_program(const Keeper& /*keeper*/) { return std::nullopt; }

}  // namespace platform::posix
