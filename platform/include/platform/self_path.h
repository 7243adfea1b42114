// This program's own executable and process.
#pragma once

#include <filesystem>
#include <optional>

namespace platform {

// Call from main with argv[0], for the systems where that is the only clue.
void remember_argv0(const char* argv0);

// The absolute path of the running executable, or nothing when it cannot be told.
[[nodiscard]] std::optional<std::filesystem::path> executable_path();

// This process's id.
[[nodiscard]] long process_id();

// The suffix of executables: "" here, ".exe" on Windows.
[[nodiscard]] const char* executable_suffix();

}  // namespace platform
