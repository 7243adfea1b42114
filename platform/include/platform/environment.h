// This process's own environment, read and written as raw bytes.
#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace platform {

[[nodiscard]] std::optional<std::string> get_env(const std::string& name);
// Both return the operating system's refusal, if any (an invalid name, no memory).
[[nodiscard]] std::error_code set_env(const std::string& name, const std::string& value);
[[nodiscard]] std::error_code unset_env(const std::string& name);

// Every variable, as "NAME=value" entries.
[[nodiscard]] std::vector<std::string> environment_entries();

}  // namespace platform
