// Ill-formed input, which no conversion from the system produces, reads as U+FFFD per byte.

#include "wide.h"

#include <windows.h>

#include <cstdint>

namespace platform::windows {

namespace {

// Converts text between UTF-8 bytes and UTF-16 wide strings, one code point at a time and with no
// state kept between calls. Going wide, each sequence is decoded and checked, then written as one
// or two units; going back, surrogate pairs are joined before the bytes are written. A lone
// surrogate passes through as a three-byte sequence, so wide text survives the trip to bytes and
// back unchanged.
constexpr char32_t kReplacement = 0xFFFD;

void append_wide(std::wstring& wide, char32_t code_point) {
  if (code_point < 0x10000) {
    wide.push_back(static_cast<wchar_t>(code_point));
  } else {
    // U+1F600 leaves 0xF600 here: the top ten bits give 0xD83D, the low ten 0xDE00.
    code_point -= 0x10000;
    wide.push_back(static_cast<wchar_t>(0xD800 + (code_point >> 10)));
    wide.push_back(static_cast<wchar_t>(0xDC00 + (code_point & 0x3FF)));
  }
}

void append_bytes(std::string& bytes, char32_t code_point) {
  if (code_point < 0x80) {
    bytes.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    bytes.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    bytes.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    bytes.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    bytes.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    bytes.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    bytes.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    bytes.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    bytes.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    bytes.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// The sequence that starts at `at`: its code point (a lone surrogate allowed) and its length, or
// U+FFFD and 1 when it is ill-formed.
std::pair<char32_t, std::size_t> decode_one(std::string_view bytes, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(bytes[at]);
  std::size_t length = 0;
  char32_t code_point = 0;
  char32_t smallest = 0;
  if (lead < 0x80) return {lead, 1};
  // 0xC0 and 0xC1 could only start overlong forms, and 0x80 to 0xBF only continue a sequence.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code_point = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code_point = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code_point = lead & 0x07, smallest = 0x10000;
  } else {
    return {kReplacement, 1};
  }
  // Must come before the loop, which reads up to length - 1 bytes past the lead.
  if (at + length > bytes.size()) return {kReplacement, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<std::uint8_t>(bytes[at + i]);
    // Only the lead is consumed, so in E2 41 42 the letters after it are still read.
    if ((next & 0xC0) != 0x80) return {kReplacement, 1};
    code_point = (code_point << 6) | (next & 0x3F);
  }
  // Refuses overlong forms, such as E0 80 AF for 0x2F, and values past Unicode's end, such as F4
  // 90 80 80 for 0x110000.
  if (code_point < smallest || code_point > 0x10FFFF) return {kReplacement, 1};
  return {code_point, length};
}

}  // namespace

std::wstring to_wide(std::string_view bytes) {
  std::wstring wide;
  // Enough for any input: no sequence yields more units than it has bytes.
  wide.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const auto [code_point, length] = decode_one(bytes, at);
    append_wide(wide, code_point);
    at += length;
  }
  return wide;
}

std::string from_wide(std::wstring_view wide) {
  std::string bytes;
  bytes.reserve(wide.size());
  for (std::size_t at = 0; at < wide.size(); ++at) {
    char32_t unit = static_cast<std::uint16_t>(wide[at]);
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    // A high surrogate at the end, or without a low one after it, is written alone.
    if (high && at + 1 < wide.size()) {
      const char32_t low = static_cast<std::uint16_t>(wide[at + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        ++at;
      }
    }
    append_bytes(bytes, unit);
  }
  return bytes;
}

}  // namespace platform::windows
