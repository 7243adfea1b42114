/*
 * Turns a hook's raw stdout into either a context or a message naming the first rule it broke, and
 * judges separately whether that context lets the tag reach the model. Reading runs in a fixed
 * order: decode, trim, check the outer braces, mend surrogate escapes, parse, then walk down the
 * members, each step relying on what the one before established. The functions share no state and
 * report a bad answer by returned value. The UTF-16 counting serves both the length limit on a
 * context and the spelling of a transcript folder's name.
 */
#include "contract/host_reading.h"

#include <array>
#include <nlohmann/json.hpp>

#include "platform/utf8.h"

namespace host_reading {

namespace {

using nlohmann::json;

std::string host_rule(std::string_view rule, std::string_view reason) {
  return std::string(rule) + ": " + std::string(kHost) + " " + std::string(reason);
}

// --- Text ---------------------------------------------------------------------------------------

// The code point that starts at `at` in valid UTF-8, and how many bytes it takes.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t at) {
  // Where char is signed, a byte from 0x80 up is negative and would pass for ASCII in the
  // comparison below without this cast.
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // The shift leaves only the lead byte's payload bits. For C2 A0 the length is 2 and the mask
  // 0x1F, so 0xC2 gives 2, and the loop makes (2 << 6) | 0x20 = 0xA0, the no-break space.
  char32_t point = length == 1 ? lead : lead & (0xFFU >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    point = (point << 6U) | (static_cast<unsigned char>(text[at + i]) & 0x3FU);
  }
  return {point, length};
}

// JavaScript's white space and line terminators, which String.prototype.trim takes off.
bool is_javascript_space(char32_t c) {
  constexpr std::array<char32_t, 13> kOthers{0xA0,   0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
                                             0xFEFF, 0x09,   0x0A,   0x0B,   0x0C,   0x0D};
  return c == ' ' || (c >= 0x2000 && c <= 0x200A) ||
         std::find(kOthers.begin(), kOthers.end(), c) != kOthers.end();
}

// `text` (valid UTF-8) without the JavaScript white space at either end.
std::string_view trimmed(std::string_view text) {
  while (!text.empty()) {
    const auto [point, length] = code_point_at(text, 0);
    if (!is_javascript_space(point)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    // Steps back from the last byte over continuation bytes to the lead byte, so that a multi-byte
    // space is decoded and removed whole.
    std::size_t start = text.size() - 1;
    while (start > 0 && platform::is_utf8_continuation(text[start])) --start;
    if (!is_javascript_space(code_point_at(text, start).first)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

// --- JSON ---------------------------------------------------------------------------------------

bool is_surrogate_escape(std::string_view json, std::size_t at, unsigned low, unsigned high) {
  // The length test comes first, so a caller may ask about a position at or past the end, as the
  // search for a pair's second half does.
  if (at + 6 > json.size() || json[at] != '\\' || json[at + 1] != 'u') return false;
  unsigned value = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = json[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return false;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value >= low && value <= high;
}

// JavaScript's JSON.parse takes a \u escape of a surrogate that has no partner, and the host sends
// it on as U+FFFD; the parser here refuses one. Each such escape becomes \ufffd.
std::string with_lone_surrogates_replaced(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool in_string = false;
  for (std::size_t at = 0; at < json.size(); ++at) {
    const char c = json[at];
    if (!in_string || c != '\\') {
      if (c == '"') in_string = !in_string;
      out += c;
      continue;
    }
    if (is_surrogate_escape(json, at, 0xD800, 0xDBFF) &&
        is_surrogate_escape(json, at + 6, 0xDC00, 0xDFFF)) {
      out.append(json.substr(at, 12));
      // One less than the 12 bytes copied, since the loop's own increment adds the last; the
      // branches below count the same way.
      at += 11;
    } else if (is_surrogate_escape(json, at, 0xD800, 0xDFFF)) {
      out += "\\ufffd";
      at += 5;
    } else {
      out.append(json.substr(at, 2));  // any other escape, kept whole: \" does not end the string
      ++at;
    }
  }
  return out;
}

// The parser's description of what went wrong, without its exception's name.
std::string parse_error_reason(const json::parse_error& error) {
  const std::string_view what = error.what();
  const std::size_t name_end = what.find("] ");
  return std::string(name_end == std::string_view::npos ? what : what.substr(name_end + 2));
}

HostReading broken(std::string rule) { return {std::nullopt, std::move(rule)}; }

}  // namespace

HostReading read_as_the_host(std::string_view stdout_bytes) {
  // Decoding comes first because trimming needs valid UTF-8. The string must outlive `answer`,
  // which is only a view into it.
  const std::string text = platform::decode_utf8_lossy(stdout_bytes);
  const std::string_view answer = trimmed(text);
  if (answer.empty()) {
    return broken(host_rule("stdout must carry the hook's answer, one JSON object",
                            "puts nothing before the model from an empty stdout"));
  }
  // Looks at the two ends only: {} {} passes here and is refused by the parser instead. An answer
  // that passes and parses is certain to be an object, which the lookups below rely on.
  if (!answer.starts_with('{') || !answer.ends_with('}')) {
    return broken(host_rule("the whole of stdout must be one JSON object",
                            "shows the model any other stdout as plain text, not as the hook's "
                            "context"));
  }
  json parsed;
  try {
    parsed = json::parse(with_lone_surrogates_replaced(answer));
  } catch (const json::parse_error& error) {
    return broken(host_rule("stdout must be valid JSON",
                            "refuses an answer that looks like a JSON object but does not parse (" +
                                parse_error_reason(error) + ")"));
  }
  const auto envelope = parsed.find("hookSpecificOutput");
  if (envelope == parsed.end()) {
    return broken(host_rule("the answer must carry hookSpecificOutput",
                            "takes the hook's context only from "
                            "hookSpecificOutput.additionalContext"));
  }
  if (!envelope->is_object()) {
    return broken(
        host_rule("hookSpecificOutput must be an object", "refuses the answer otherwise"));
  }
  const auto event_name = envelope->find("hookEventName");
  // A hookEventName that is not a string compares unequal and breaks this rule too, without an
  // exception.
  if (event_name == envelope->end() || *event_name != "SessionStart") {
    return broken(host_rule("hookSpecificOutput.hookEventName must be \"SessionStart\"",
                            "refuses the answer otherwise"));
  }
  const auto context = envelope->find("additionalContext");
  if (context == envelope->end()) {
    return broken(host_rule("hookSpecificOutput must carry additionalContext",
                            "takes the hook's context only from there and passes over any other "
                            "member (systemMessage, a misspelled name, a member beside "
                            "hookSpecificOutput)"));
  }
  // Must precede the get below, which throws a type error for any other kind of value, and the
  // catch above covers parsing alone.
  if (!context->is_string()) {
    return broken(host_rule("hookSpecificOutput.additionalContext must be a string",
                            "refuses the answer otherwise"));
  }
  // An empty string still counts as a context here; it is the tag check that turns it down.
  return {context->get<std::string>(), ""};
}

std::optional<std::string> auto_pick_context_rule_broken(std::string_view context) {
  // The first occurrence is the one that matters, as it has the best chance of lying within the
  // preview.
  const std::size_t tag = context.find(kAutoPickTag);
  if (tag == std::string_view::npos) {
    return "the context must hold " + std::string(kAutoPickTag) +
           ": the four checks promise it in the answer of a clean startup, and the context is "
           "what " +
           std::string(kHost) + " takes of that answer";
  }
  const std::size_t units = utf16_length(context);
  const std::size_t tag_end = tag + kAutoPickTag.size();
  // The limit is in UTF-16 units but the tag's place in bytes. At exactly 10,000 units the tag may
  // stand anywhere; at 10,001 it may end at byte 2,000 but not at 2,001, as it must fit whole.
  if (units > kInlineContextUnits && tag_end > kSurelyPreviewedBytes) {
    return host_rule("a context longer than the host shows inline, " +
                         std::to_string(kInlineContextUnits) + " UTF-16 code units (it has " +
                         std::to_string(units) + "), must hold " + std::string(kAutoPickTag) +
                         " within its first " + std::to_string(kSurelyPreviewedBytes) +
                         " bytes (it ends at byte " + std::to_string(tag_end) + ")",
                     "shows a longer context as a 2 KB preview of its start and the path of a file "
                     "holding the whole, so a tag past the preview never reaches the model");
  }
  return std::nullopt;
}

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (const char byte : utf8) {
    const auto value = static_cast<unsigned char>(byte);
    // Counts a character at its lead byte, so é (two bytes) adds 1, and an emoji of four bytes
    // adds 1 here and 1 below.
    if (!platform::is_utf8_continuation(byte)) ++units;
    if (value >= 0xF0) ++units;  // a character beyond the Basic Multilingual Plane: a pair
  }
  return units;
}

std::string transcript_folder_name(std::string_view project) {
  // The host, in JavaScript, replaces per UTF-16 code unit: one '-' for a character of the Basic
  // Multilingual Plane, two for one beyond it.
  std::string name;
  for (std::size_t at = 0; at < project.size();) {
    const char c = project[at];
    // Gathers one whole character, so that its bytes are not replaced one by one: /w/é.x gives
    // -w---x, with a single '-' for é.
    std::size_t end = at + 1;
    while (end < project.size() && platform::is_utf8_continuation(project[end])) ++end;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      name += c;
    } else {
      name.append(utf16_length(project.substr(at, end - at)), '-');
    }
    at = end;
  }
  return name;
}

}  // namespace host_reading
