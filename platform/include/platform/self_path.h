// This program's own executable and process.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Call from main with argv[0], for the systems where that is the only clue.
void remember_argv0(const char* argv0);

// The program's arguments, argv[0] first, as UTF-8: on Windows read from the system's wide command
// line, since main's argv holds them in the ANSI code page.
[[nodiscard]] std::vector<std::string> program_arguments(int argc, char** argv);

// The absolute path of the running executable, or nothing when it cannot be told.
[[nodiscard]] std::optional<std::filesystem::path> executable_path();

// Keeps other processes of this user from reaching into this one where the system lets a process
// refuse them (Linux: not dumpable, so that they can neither trace it nor open its /proc/PID/mem or
// /proc/PID/fd; root still can). Nothing elsewhere. What it starts is not affected.
void refuse_tracing();

// This process's id.
[[nodiscard]] long process_id();

// The suffix of executables: "" here, ".exe" on Windows.
[[nodiscard]] const char* executable_suffix();

}  // namespace platform
