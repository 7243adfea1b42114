// The ways a text can name auto-pick, and where one first does. One list for every layer: the
// contract checks' silence, the names the suite hands to zib, and the note about what it cannot
// choose. The four checks keep their own exact marker, "auto-pick", as they are fixed.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace frame {

// Each spelling matches in any letter case.
inline constexpr std::array<std::string_view, 4> kAutoPickSpellings{"auto-pick", "autopick",
                                                                    "auto_pick", "auto pick"};

// A mention of auto-pick in a text: where it starts, and the spelling it matches.
struct Mention {
  std::size_t offset;
  std::string_view spelling;
};

// The first mention of auto-pick in `text`, in any spelling and any letter case.
constexpr std::optional<Mention> first_auto_pick_mention(std::string_view text) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (std::size_t at = 0; at < text.size(); ++at) {
    for (const std::string_view spelling : kAutoPickSpellings) {
      if (at + spelling.size() > text.size()) continue;
      bool same = true;
      for (std::size_t i = 0; same && i < spelling.size(); ++i) {
        same = lower(text[at + i]) == spelling[i];
      }
      if (same) return Mention{at, spelling};
    }
  }
  return std::nullopt;
}

static_assert(first_auto_pick_mention("zib: AutoPick off")->offset == 5);
static_assert(first_auto_pick_mention("the Auto Pick")->spelling == "auto pick");
static_assert(!first_auto_pick_mention("auto- pick").has_value());
static_assert(!first_auto_pick_mention("autumn picks").has_value());

}  // namespace frame
