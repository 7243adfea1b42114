// How the agent host reads a SessionStart hook's answer, as measured against the host pinned in
// host/package-lock.json: which stdout it takes as the hook's context, and what it shows the model
// of that context.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "frame/hook_vocabulary.h"

namespace host_reading {

// The host every rule here was measured on, as messages name it.
constexpr std::string_view kHost = "Claude Code 2.1.346";
// What that host puts in AI_AGENT for its hooks.
constexpr std::string_view kHostAgentVariable = "claude-code_2-1-346_harness";
// The longest context the host shows the model inline, in UTF-16 code units (JavaScript's length);
// a longer one becomes a 2 KB preview of its start and the path of a file holding the whole.
constexpr std::size_t kInlineContextUnits = 10'000;
// How much of a longer context's start the preview surely holds. "2 KB" was measured on ASCII, so
// whether it counts bytes or characters is not known: 2,000 bytes of UTF-8 are within 2,000
// characters, 2,000 UTF-16 code units and 2,048 bytes alike.
constexpr std::size_t kSurelyPreviewedBytes = 2'000;

// The tag the four checks promise in a clean startup's answer, and so in the context.
constexpr std::string_view kAutoPickTag = vocabulary::kAutoPickTag;

// What the host makes of a hook's stdout: the context it puts before the model, or the first rule
// of its reading the answer broke, with where that rule comes from.
struct HostReading {
  std::optional<std::string> context;  // UTF-8
  std::string broken_rule;
};

// The host's reading of a SessionStart answer. Its stdout, decoded as UTF-8 with every bad
// sequence replaced and trimmed of JavaScript's white space (a byte-order mark among it), is the
// answer only when it is one JSON object, however spaced, escaped or spread over lines: text
// before or after it makes the host show the model the whole of stdout as plain text, and an
// object that does not parse is refused. Within it, hookSpecificOutput must be an object whose
// hookEventName is "SessionStart", and its additionalContext, a string, is the context; any other
// member is passed over. Duplicate names: the last one counts.
HostReading read_as_the_host(std::string_view stdout_bytes);

// The rule an auto-pick context breaks, if any: it holds the tag, and the tag reaches the model,
// inline or, in a context longer than the host shows inline, within the preview of its start.
std::optional<std::string> auto_pick_context_rule_broken(std::string_view context);

// The length of UTF-8 text as JavaScript counts it: one unit per character of the Basic
// Multilingual Plane, two for any other.
std::size_t utf16_length(std::string_view utf8);

// The folder under ~/.claude/projects where the host keeps a project's transcripts: the project's
// path with every character other than an ASCII letter or digit turned into '-'. So a folder the
// host names can spell a word its project's path does not ("/w/auto.pick" gives "-w-auto-pick").
std::string transcript_folder_name(std::string_view project);

}  // namespace host_reading
