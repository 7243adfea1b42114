#include "platform/utf8.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace platform {

namespace {

struct Sequence {
  std::size_t length;  // of the well-formed sequence, or of the maximal ill-formed subpart (>= 1)
  bool well_formed;
};

Sequence sequence_at(std::string_view bytes, std::size_t at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  if (lead < 0x80) return {1, true};
  std::size_t continuations = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return {1, false};
  }
  for (std::size_t length = 1; length <= continuations; ++length) {
    if (at + length >= bytes.size()) return {length, false};
    const auto byte = static_cast<unsigned char>(bytes[at + length]);
    if (byte < low || byte > high) return {length, false};
    low = 0x80;
    high = 0xBF;
  }
  return {continuations + 1, true};
}

// Skips a run of ASCII, 32 bytes at a time while it lasts: output is nearly all ASCII.
std::size_t skip_ascii(std::string_view bytes, std::size_t at) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  constexpr std::size_t kStride = 4 * sizeof(std::uint64_t);
  while (at + kStride <= bytes.size()) {
    std::array<std::uint64_t, 4> words{};
    std::memcpy(words.data(), bytes.data() + at, kStride);
    if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) != 0) break;
    at += kStride;
  }
  while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) < 0x80) ++at;
  return at;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Calls `valid(run)` for each maximal run of well-formed text and `invalid()` for each ill-formed
// subpart, in order.
template <typename Valid, typename Invalid>
void for_each_piece(std::string_view bytes, Valid valid, Invalid invalid) {
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = end_of_valid_utf8(bytes, start);
    if (end > start) valid(bytes.substr(start, end - start));
    if (end == bytes.size()) return;
    invalid();
    start = end + sequence_at(bytes, end).length;
  }
}

}  // namespace

std::size_t end_of_valid_utf8(std::string_view bytes, std::size_t from) {
  for (from = skip_ascii(bytes, from); from < bytes.size(); from = skip_ascii(bytes, from)) {
    const Sequence sequence = sequence_at(bytes, from);
    if (!sequence.well_formed) return from;
    from += sequence.length;
  }
  return from;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  // Measured first and written in place: ill-formed output costs one allocation, not one per
  // replacement.
  std::size_t length = 0;
  for_each_piece(
      bytes, [&](std::string_view run) { length += run.size(); },
      [&] { length += kReplacement.size(); });
  std::string text(length, '\0');
  char* out = text.data();
  for_each_piece(
      bytes,
      [&](std::string_view run) {
        std::memcpy(out, run.data(), run.size());
        out += run.size();
      },
      [&] {
        std::memcpy(out, kReplacement.data(), kReplacement.size());
        out += kReplacement.size();
      });
  return text;
}

}  // namespace platform
