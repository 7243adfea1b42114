// Paths as text. The suite's text is UTF-8 everywhere: a path that reaches it as text (a variable,
// an argument, a path the build wrote into the source) turns into a file name as UTF-8, and back.
// On POSIX a path is its bytes already. On Windows a path is UTF-16, and the C runtime's own
// conversion (std::filesystem::path from std::string, path::string()) goes through the ANSI code
// page, which reads each byte of a letter beyond ASCII as a letter of its own: these two go
// through UTF-8 instead (WTF-8, so that a name the system hands out comes back to it unchanged).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

[[nodiscard]] std::filesystem::path path_from_utf8(std::string_view text);
[[nodiscard]] std::string utf8_of(const std::filesystem::path& path);

}  // namespace platform
