// Lossy UTF-8: the reading of arbitrary bytes as text that never fails.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Whether `byte` continues a UTF-8 sequence (10xxxxxx) rather than starting one.
[[nodiscard]] constexpr bool is_utf8_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Where the well-formed UTF-8 that starts at `from` ends: before the first ill-formed sequence, or
// before a last sequence that the bytes cut short. `from` must be a sequence boundary.
[[nodiscard]] std::size_t end_of_valid_utf8(std::string_view bytes, std::size_t from = 0);

// `bytes` with every ill-formed sequence replaced by U+FFFD, one per maximal subpart (the Unicode
// Standard's recommended practice, and WHATWG's). Valid input comes back unchanged, and no ASCII
// byte is ever created, removed or moved relative to the others.
[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace platform
