#include "frame/exposure.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "contract/host_reading.h"
#include "frame/mention.h"
#include "frame/zib_run.h"
#include "platform/environment.h"
#include "platform/path_text.h"
#include "platform/temp_home.h"

namespace frame {

namespace {

// `text` on one line: every control character written as \xNN.
std::string on_one_line(std::string_view text) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string line;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      line += c;
    } else {
      line += "\\x";
      line += kHex[byte >> 4U];
      line += kHex[byte & 0xFU];
    }
  }
  return line;
}

void look_at(const std::string& thing, std::string_view text, std::vector<Exposure>& found) {
  if (const std::optional<Mention> mention = first_auto_pick_mention(text)) {
    found.push_back(
        {on_one_line(thing), on_one_line(text.substr(mention->offset, mention->spelling.size()))});
  }
}

bool set_or_removed_by_hook_command(std::string_view name) {
  const auto same = [name](std::string_view edited) {
    return platform::same_env_name(name, edited);
  };
  return std::any_of(kHomeVariables.begin(), kHomeVariables.end(), same) ||
         std::any_of(kRemovedVariables.begin(), kRemovedVariables.end(), same);
}

}  // namespace

std::vector<Exposure> exposures(const GivenToZib& given) {
  std::vector<Exposure> found;
  std::vector<std::string_view> paths;
  const auto look_at_path = [&](const std::string& what, const std::string& path) {
    if (path.empty()) return;
    paths.emplace_back(path);
    look_at(what + " " + path, path, found);
  };
  // zib's homes lie in it: the paths of its home variables hold whatever it holds.
  look_at_path("the temporary folder, where its homes lie,", given.temporary_directory);
  const std::size_t before_working_folder = found.size();
  look_at_path("the working folder", given.working_directory);
  // The contract checks hand zib a transcript path under a folder the host names after the
  // working folder, which can spell the word where the folder itself does not.
  if (!given.working_directory.empty() && found.size() == before_working_folder) {
    const std::string transcripts = host_reading::transcript_folder_name(given.working_directory);
    look_at("the transcripts' folder " + transcripts + " the host names after the working folder",
            transcripts, found);
  }
  for (const std::string& word : given.runner_words) look_at_path("the runner's word", word);
  look_at_path("zib's path", given.zib_path);
  for (const std::string& entry : given.environment) {
    const std::size_t equals = entry.find('=', 1);  // Windows names "=C:" the folder of drive C:
    const std::string_view name = std::string_view(entry).substr(0, equals);
    if (set_or_removed_by_hook_command(name)) continue;
    if (equals != std::string::npos &&
        std::find(paths.begin(), paths.end(), std::string_view(entry).substr(equals + 1)) !=
            paths.end()) {
      continue;
    }
    // Named, not shown: a value may be a secret.
    const std::string variable(name);
    if (!first_auto_pick_mention(name)) {
      const std::string_view value =
          equals == std::string::npos ? "" : std::string_view(entry).substr(equals + 1);
      look_at("the value of " + variable, value, found);
    } else {
      look_at("the variable " + variable, name, found);
    }
  }
  return found;
}

std::optional<std::string> exposure_note(const std::vector<Exposure>& found) {
  if (found.empty()) return std::nullopt;
  std::string things;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (i > 0) things += i + 1 == found.size() ? ", and " : ", ";
    things += found[i].thing + ", which holds \"" + found[i].found + "\"";
  }
  const bool one = found.size() == 1;
  return "note: zib is given " + things + ": a zib that names " + (one ? "it" : "any of them") +
         " on stderr fails the checks of silence on auto-pick whatever it does; use " +
         (one ? "one" : "ones") + " without it";
}

GivenToZib given_to_zib_here() {
  GivenToZib given;
  try {
    given.temporary_directory = platform::utf8_of(platform::temporary_directory());
  } catch (const std::system_error&) {
    // Every check fails then, with a message that says why; there is no folder to look at.
  }
  std::error_code error;
  given.working_directory = platform::utf8_of(std::filesystem::current_path(error));
  try {
    std::vector<std::string> words = zib_words();
    given.zib_path = words.back();
    words.pop_back();
    given.runner_words = std::move(words);
  } catch (const TestFailure&) {
    // Every check fails then, saying where it looked for zib; there is no path to look at.
  }
  given.environment = platform::environment_entries();
  return given;
}

}  // namespace frame
