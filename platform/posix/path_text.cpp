/*
 * Copies bytes unchanged between text and path, because POSIX paths natively hold char strings.
 */
#include "platform/path_text.h"

namespace platform {

std::filesystem::path path_from_utf8(std::string_view text) { return {std::string(text)}; }

std::string utf8_of(const std::filesystem::path& path) { return path.string(); }

}  // namespace platform
