// What zib is given that the suite does not choose, looked at for mentions of auto-pick. The suite
// keeps the word out of everything it names (homes, folders, variables), but the temporary folder,
// the working folder, zib's path, the runner and the inherited environment are the caller's: a zib
// that logs one of them on stderr would fail the checks of silence on auto-pick whatever it does.
// The check programs say so in one note before any check runs.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace frame {

// What a run of zib will be given besides what the suite makes. A path left empty is unknown.
struct GivenToZib {
  std::string temporary_directory;
  std::string working_directory;
  std::vector<std::string> runner_words;
  std::string zib_path;
  std::vector<std::string> environment;  // the check program's own, as "NAME=value" entries
};

// One thing zib is given that names auto-pick: how the note names the thing, and the text in it
// that names auto-pick, as it stands there.
struct Exposure {
  std::string thing;
  std::string found;

  friend bool operator==(const Exposure&, const Exposure&) = default;
};

// Every thing of `given` that names auto-pick in a spelling of kAutoPickSpellings, in any letter
// case: the folders, the runner's words and zib's path, then the environment entries zib inherits
// (all but those hook_command sets or removes), leaving out an entry whose value is exactly one of
// the paths already looked at.
std::vector<Exposure> exposures(const GivenToZib& given);

// The one line, without its end, that tells of `found`; nothing when it is empty.
std::optional<std::string> exposure_note(const std::vector<Exposure>& found);

// What this process's runs of zib will be given, as far as it can tell before any check runs.
GivenToZib given_to_zib_here();

}  // namespace frame
