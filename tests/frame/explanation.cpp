/*
 * Turns a failed marker search into at most one line of text that says what zib's output holds
 * instead. The first two explanations also ask host_reading whether the host takes the whole
 * output, and stay empty when it does not, so that a spelling is blamed only for JSON the host
 * accepts. The matching walks the raw bytes and compares spellings, without parsing the JSON. An
 * empty result means there is nothing to add, and record_explanation then records nothing.
 */
#include "frame/explanation.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "contract/host_reading.h"
#include "frame/zib_run.h"

namespace frame {

namespace {

constexpr std::string_view kUsualFix =
    R"(the usual fix: in Python json.dumps(answer, separators=(",", ":")), with ensure_ascii=False as needed; in Go an Encoder with SetEscapeHTML(false); in JavaScript JSON.stringify(answer) without an indent)";

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_json_structure(char c) {
  return c == ':' || c == ',' || c == '{' || c == '}' || c == '[' || c == ']';
}

// Takes both letter cases; -1 marks a character that is no hex digit, which ends the match in
// spelling_of_character.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of `wanted` as it stands at the start of `text`, raw or as a \u escape (or \/ for a
// slash), or nothing.
std::optional<std::size_t> spelling_of_character(std::string_view text, char wanted) {
  if (!text.empty() && text.front() == wanted) return 1;
  if (wanted == '/' && text.starts_with("\\/")) return 2;
  if (text.size() < 6 || !text.starts_with("\\u")) return std::nullopt;
  int value = 0;
  for (const char digit : text.substr(2, 4)) {
    if (hex_value(digit) < 0) return std::nullopt;
    value = value * 16 + hex_value(digit);
  }
  if (value != static_cast<unsigned char>(wanted)) return std::nullopt;
  return 6;
}

// The length of the same JSON as `marker` at the start of `text`, in any spelling JSON allows
// for it: white space around the structure, any character escaped.
std::optional<std::size_t> same_json_at(std::string_view text, std::string_view marker) {
  // `at` counts bytes of `text`, which run ahead of the marker where the text has spaces or
  // escapes. For the marker "a":"b" and the text "a" : "b" it is 3 after the name, 4 after the
  // space, 5 after the colon, 6 after the next space and 9 at the end, the length returned.
  std::size_t at = 0;
  const auto skip_space = [&] {
    while (at < text.size() && is_json_space(text[at])) ++at;
  };
  for (const char wanted : marker) {
    if (is_json_structure(wanted)) skip_space();
    const std::optional<std::size_t> length = spelling_of_character(text.substr(at), wanted);
    if (!length) return std::nullopt;
    at += *length;
    if (is_json_structure(wanted)) skip_space();
  }
  return at;
}

// The first place in `line` that holds the same JSON as `marker`, spelled as it stands there.
std::optional<std::string_view> same_json_in(std::string_view line, std::string_view marker) {
  for (std::size_t at = 0; at < line.size(); ++at) {
    if (const std::optional<std::size_t> length = same_json_at(line.substr(at), marker)) {
      // A marker that ends in a structure character also takes in the white space after it; that
      // is cut off so that the message quotes only the spelling itself.
      std::string_view found = line.substr(at, *length);
      while (!found.empty() && is_json_space(found.back())) found.remove_suffix(1);
      return found;
    }
  }
  return std::nullopt;
}

// The place of the byte `at` of `text`: its line, from 1, and its offset in that line, from 0.
struct LinePlace {
  std::size_t line;
  std::size_t offset;
};

LinePlace line_place(std::string_view text, std::size_t at) {
  const std::string_view before = text.substr(0, at);
  const std::size_t line_start =
      before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  return {static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1,
          at - line_start};
}

std::optional<std::string> taken_context(std::string_view out) {
  return host_reading::read_as_the_host(out).context;
}

}  // namespace

Explanation explain_no_envelope_line(std::string_view out, std::string_view envelope_marker,
                                     std::string_view tag_name) {
  const std::string looked_for = "the four checks look for one line holding both " +
                                 std::string(envelope_marker) + " and " + std::string(tag_name);
  if (out.empty()) return {"stdout: " + std::string(kEmptyStream) + "; " + looked_for};
  const std::optional<std::string> context = taken_context(out);
  const std::size_t envelope = out.find(envelope_marker);
  const std::size_t tag = out.find(tag_name);
  // The tag must be in the context the host reads, and both texts must also stand in the output
  // byte for byte, since the message gives their line numbers. A tag written with escapes
  // therefore gets no explanation here.
  if (!context || !contains(*context, tag_name) || envelope == std::string_view::npos ||
      tag == std::string_view::npos) {
    return {};
  }
  return {looked_for + "; zib wrote " + std::string(envelope_marker) + " on line " +
          std::to_string(line_place(out, envelope).line) + " and " + std::string(tag_name) +
          " on line " + std::to_string(line_place(out, tag).line) +
          ", the same JSON spread over lines, which " + std::string(host_reading::kHost) +
          " takes; " + std::string(kUsualFix)};
}

Explanation explain_missing_marker(std::string_view out, std::string_view envelope_line,
                                   std::string_view marker) {
  // The spelling is sought in the envelope line alone, but the host's reading needs the whole
  // output. The caller must know already that the line lacks the exact bytes, since an exact match
  // would be found here too and be called another spelling.
  const std::optional<std::string_view> written = same_json_in(envelope_line, marker);
  if (!written || !taken_context(out)) return {};
  return {"the four checks look for the bytes " + std::string(marker) +
          " on the envelope line; zib wrote " + std::string(*written) +
          ", the same JSON in another spelling, which " + std::string(host_reading::kHost) +
          " takes; " + std::string(kUsualFix)};
}

Explanation explain_found_marker(std::string_view stream_name, std::string_view bytes,
                                 std::string_view marker) {
  const std::size_t at = bytes.find(marker);
  if (at == std::string_view::npos) return {};
  const LinePlace place = line_place(bytes, at);
  return {"the four checks found " + std::string(marker) + " on " + std::string(stream_name) +
          ", line " + std::to_string(place.line) + ", byte offset " + std::to_string(place.offset) +
          " in that line"};
}

void record_explanation(const Explanation& lines) {
  if (lines.empty()) return;
  // GoogleTest keeps one value for each property name in a test, and a later record replaces it,
  // so the lines go in together as one value.
  std::string joined;
  for (const std::string& line : lines) {
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  testing::Test::RecordProperty("zib_explanation", joined);
}

}  // namespace frame
