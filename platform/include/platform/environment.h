// This process's own environment, read and written as raw bytes (on Windows, the UTF-16 of the
// system converted losslessly: unpaired surrogates survive the round trip).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

[[nodiscard]] std::optional<std::string> get_env(const std::string& name);
// Both return the operating system's refusal, if any (an invalid name, no memory).
[[nodiscard]] std::error_code set_env(const std::string& name, const std::string& value);
[[nodiscard]] std::error_code unset_env(const std::string& name);

// Whether two names are the same variable's: byte for byte on POSIX; on Windows, whose
// variable names ignore case, regardless of case.
[[nodiscard]] bool same_env_name(std::string_view name, std::string_view other);

// Every variable, as "NAME=value" entries.
[[nodiscard]] std::vector<std::string> environment_entries();

}  // namespace platform
