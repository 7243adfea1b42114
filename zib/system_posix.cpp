/*
 * Answers the hook's questions to the system with plain POSIX calls, sharing no state between
 * them; failure to read input throws, while an unset variable or a dead process is an ordinary
 * result.
 */
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <system_error>

#include "system.h"

namespace zib {

void use_binary_standard_streams() {}

std::optional<std::string> read_standard_input(std::size_t limit) {
  std::string input;
  char block[1 << 16];
  for (;;) {
    const ssize_t count = ::read(STDIN_FILENO, block, sizeof block);
    // A signal arrived before any byte was read, so nothing is lost by retrying.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw std::system_error(errno, std::generic_category(), "cannot read stdin");
    if (count == 0) return input;
    input.append(block, static_cast<std::size_t>(count));
    // Checked after appending: exactly `limit` bytes pass, and input overshoots by at most one
    // block.
    if (input.size() > limit) return std::nullopt;
  }
}

std::optional<std::string> read_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> read_env_path(const char* name) {
  if (std::optional<std::string> value = read_env(name)) return std::filesystem::path(*value);
  return std::nullopt;
}

std::string utf8_of(const std::filesystem::path& path) { return path.string(); }

bool process_is_running(long long pid) {
  // Only a real process id: 0 and negative values would name process groups to kill().
  if (pid <= 0 || pid > INT_MAX) return false;
  // Signal 0 delivers nothing and only probes; EPERM means the process exists but may not be
  // signalled.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace zib
