// What the reference zib asks of the operating system, one implementation per system family.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace zib {

// Standard input and output carry bytes as they are: no line-ending translation (Windows).
void use_binary_standard_streams();

// Standard input to its end; nothing when it brings more than `limit` bytes. Throws
// std::system_error when it cannot be read.
[[nodiscard]] std::optional<std::string> read_standard_input(std::size_t limit);

// The variable's value, or nothing when it is unset or empty; as bytes (UTF-8 on Windows).
[[nodiscard]] std::optional<std::string> read_env(const char* name);
// The same value as a path, without passing through a code page on the way.
[[nodiscard]] std::optional<std::filesystem::path> read_env_path(const char* name);

// A path as the text of an answer: UTF-8 (on Windows, not through a code page either).
[[nodiscard]] std::string utf8_of(const std::filesystem::path& path);

// Whether a process with this id runs now.
[[nodiscard]] bool process_is_running(long long pid);

}  // namespace zib
