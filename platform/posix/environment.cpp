/*
 * Reads and changes this process's own environment through the C library, handing values back as
 * string copies and a failed change as its errno.
 */
#include "platform/environment.h"

#include <cerrno>
#include <cstdlib>

extern "C" {
extern char** environ;  // POSIX defines it; only GNU headers declare it
}

namespace platform {

std::optional<std::string> get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // An unset variable gives nothing, while one set to an empty value gives an empty string.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::error_code set_env(const std::string& name, const std::string& value) {
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) return {errno, std::generic_category()};
  return {};
}

std::error_code unset_env(const std::string& name) {
  if (::unsetenv(name.c_str()) != 0) return {errno, std::generic_category()};
  return {};
}

// Names compare byte for byte, so PATH and Path are two variables.
bool same_env_name(std::string_view name, std::string_view other) { return name == other; }

std::vector<std::string> environment_entries() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

}  // namespace platform
