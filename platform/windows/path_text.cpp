/*
 * Converts between UTF-8 text and filesystem paths, whose native form on Windows is wide.
 */
#include "platform/path_text.h"

#include "wide.h"

namespace platform {

std::filesystem::path path_from_utf8(std::string_view text) { return {windows::to_wide(text)}; }

std::string utf8_of(const std::filesystem::path& path) { return windows::from_wide(path.native()); }

}  // namespace platform
