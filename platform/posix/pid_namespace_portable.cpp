#include <cerrno>

#include "pid_namespace.h"

namespace platform::posix {

// POSIX has no pid namespaces: the caller starts the program as a child of its own.
std::optional<Keeper> start_kept(const std::function<void()>&, unsigned) {
  errno = ENOSYS;
  return std::nullopt;
}

std::optional<pid_t> kept_program(const Keeper&) { return std::nullopt; }

}  // namespace platform::posix
