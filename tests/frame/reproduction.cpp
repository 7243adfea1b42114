#include "frame/reproduction.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "platform/path_text.h"
#include "platform/self_path.h"
#include "platform/words.h"

namespace frame {

namespace fs = std::filesystem;

std::string shell_word(std::string_view word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("@%+=:,./_-").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(word);
  std::string text = "'";
  for (const char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

std::vector<platform::EnvEdit> edits_in_env_order(const platform::Command& command) {
  std::vector<platform::EnvEdit> edits;
  for (const platform::EnvEdit& edit : command.env_edits()) {
    if (!edit.value) edits.push_back(edit);
  }
  for (const platform::EnvEdit& edit : command.env_edits()) {
    if (edit.value) edits.push_back(edit);
  }
  return edits;
}

namespace {

// Where the rerun puts what the check had: the shell words that name them, inside double quotes.
constexpr std::string_view kRerunHome = "$rerun/home";
constexpr std::string_view kRerunWork = "$rerun/work";
constexpr std::string_view kThisShell = "$$";

// A text the rerun writes differently: `from` as it stands in the check's bytes, `to` the shell
// word that stands for it in the rerun.
struct StandIn {
  std::string from;
  std::string_view to;
};

// The check's paths, longest first, so that a path inside another is taken whole. A working
// folder that is the file system's root stands for nothing: every path begins with it.
std::vector<StandIn> path_stand_ins(const fs::path& home, const fs::path& working_directory) {
  std::vector<StandIn> stand_ins{{platform::utf8_of(home), kRerunHome}};
  if (working_directory != working_directory.root_path()) {
    stand_ins.push_back({platform::utf8_of(working_directory), kRerunWork});
  }
  std::sort(stand_ins.begin(), stand_ins.end(),
            [](const StandIn& a, const StandIn& b) { return a.from.size() > b.from.size(); });
  return stand_ins;
}

// Whether a stand-in's `from` begins `text` as a whole path: "/tmp/a" stands in "/tmp/a/b" and in
// "/tmp/a\"", not in "/tmp/ab".
bool stands_at_start(std::string_view text, const StandIn& stand_in) {
  if (stand_in.from.empty() || !text.starts_with(stand_in.from)) return false;
  if (text.size() == stand_in.from.size()) return true;
  const auto next = static_cast<unsigned char>(text[stand_in.from.size()]);
  return std::isalnum(next) == 0 &&
         std::string_view("._-~").find(static_cast<char>(next)) == std::string_view::npos;
}

// The live-instance fixture writes this program's own process id, a process alive while zib runs;
// in the rerun the shell that runs it is. Taken only where it stands as a JSON number.
std::vector<StandIn> process_stand_ins() {
  const std::string id = std::to_string(platform::process_id());
  return {{":" + id + ",", kThisShell}, {":" + id + "}", kThisShell}};
}

// `text` as one shell word, with every stand-in's `from` replaced by its shell word.
std::string word_with_stand_ins(std::string_view text, const std::vector<StandIn>& stand_ins) {
  std::string word;
  std::size_t literal_start = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto found = std::find_if(stand_ins.begin(), stand_ins.end(), [&](const StandIn& s) {
      return stands_at_start(text.substr(at), s);
    });
    if (found == stand_ins.end()) {
      ++at;
      continue;
    }
    if (at > literal_start) word += shell_word(text.substr(literal_start, at - literal_start));
    word += "\"" + std::string(found->to) + "\"";
    at += found->from.size();
    literal_start = at;
  }
  if (literal_start < text.size() || word.empty()) word += shell_word(text.substr(literal_start));
  return word;
}

// printf's format for `bytes`, any bytes, NUL included; each stand-in's `from` becomes %s and its
// shell word an argument after the format (the JSON punctuation around a process id kept).
std::string printf_command(std::string_view bytes, const std::vector<StandIn>& stand_ins) {
  std::string format;
  std::string arguments;
  for (std::size_t at = 0; at < bytes.size();) {
    const auto found = std::find_if(stand_ins.begin(), stand_ins.end(), [&](const StandIn& s) {
      return s.to == kThisShell ? bytes.substr(at).starts_with(s.from)
                                : stands_at_start(bytes.substr(at), s);
    });
    if (found != stand_ins.end()) {
      const bool process_id = found->to == kThisShell;
      if (process_id) format += ':';
      format += "%s";
      if (process_id) format += found->from.back();
      arguments += " \"" + std::string(found->to) + "\"";
      at += found->from.size();
      continue;
    }
    const auto byte = static_cast<unsigned char>(bytes[at++]);
    if (byte == '%') {
      format += "%%";
    } else if (byte == '\\') {
      format += "\\\\";
    } else if (byte == '\'') {
      format += "'\\''";
    } else if (byte >= 0x20 && byte < 0x7F) {
      format += static_cast<char>(byte);
    } else {
      constexpr std::string_view kOctal = "01234567";
      format += '\\';
      format += kOctal[(byte >> 6U) & 7U];
      format += kOctal[(byte >> 3U) & 7U];
      format += kOctal[byte & 7U];
    }
  }
  return "printf '" + format + "'" + arguments;
}

std::string mode_of(const fs::file_status& status) {
  const auto permissions = static_cast<unsigned>(status.permissions());
  std::string octal;
  for (int shift = 6; shift >= 0; shift -= 3) {
    octal += static_cast<char>('0' + ((permissions >> static_cast<unsigned>(shift)) & 7U));
  }
  return octal;
}

std::string read_bytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The commands that lay out what is in `home` now under "$rerun/home", in name order: folders,
// files with their bytes and modes, symbolic links as they point; the folders' modes last, so that
// a folder zib may not write to is filled first.
std::vector<std::string> home_set_up(const fs::path& home, const std::vector<StandIn>& paths) {
  std::vector<fs::path> entries;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(home, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  std::vector<StandIn> contents = paths;
  for (StandIn& stand_in : process_stand_ins()) contents.push_back(std::move(stand_in));

  std::vector<std::string> steps;
  std::vector<std::string> folder_modes;
  for (const fs::path& entry : entries) {
    const std::string target = word_with_stand_ins(platform::utf8_of(entry), paths);
    const fs::file_status status = fs::symlink_status(entry, error);
    if (fs::is_symlink(status)) {
      steps.push_back(
          "ln -s " + word_with_stand_ins(platform::utf8_of(fs::read_symlink(entry, error)), paths) +
          " " + target);
    } else if (fs::is_directory(status)) {
      steps.push_back("mkdir " + target);
      folder_modes.insert(folder_modes.begin(), "chmod " + mode_of(status) + " " + target);
    } else if (fs::is_regular_file(status)) {
      steps.push_back(printf_command(read_bytes(entry), contents) + " >" + target);
      steps.push_back("chmod " + mode_of(status) + " " + target);
    }
  }
  steps.insert(steps.end(), folder_modes.begin(), folder_modes.end());
  return steps;
}

// The commands that write `payload` to zib's stdin, in two pieces when the check paused in it.
std::string payload_writer(std::string_view payload, const platform::RunLimits& limits,
                           const std::vector<StandIn>& paths) {
  if (limits.input_pause_at >= payload.size()) return printf_command(payload, paths);
  const auto pause = limits.input_pause.count();
  return "{ " + printf_command(payload.substr(0, limits.input_pause_at), paths) + " && sleep " +
         std::to_string(pause / 1000) + "." + std::to_string(1000 + pause % 1000).substr(1) +
         " && " + printf_command(payload.substr(limits.input_pause_at), paths) + "; }";
}

}  // namespace

std::string reproduction(const platform::Command& command, std::string_view payload,
                         const fs::path& home, const fs::path& working_directory,
                         const platform::RunLimits& limits) {
  const std::vector<StandIn> paths = path_stand_ins(home, working_directory);
  std::vector<std::string> steps{R"(rerun=$(mktemp -d "${TMPDIR:-/tmp}/zib-check-rerun-XXXXXX"))",
                                 R"(mkdir -m 700 "$rerun/home" "$rerun/work")"};
  for (std::string& step : home_set_up(home, paths)) steps.push_back(std::move(step));

  std::vector<std::string> env{"env"};
  for (const platform::EnvEdit& edit : edits_in_env_order(command)) {
    env.push_back(edit.value ? shell_word(edit.name) + "=" + word_with_stand_ins(*edit.value, paths)
                             : "-u " + shell_word(edit.name));
  }
  // zib got the check program's PATH, which need not be the PATH of the shell the line is pasted
  // into (an interpreter's shim first on one of them): the rerun takes the check's, so that it
  // runs the same programs.
  const bool edits_path = std::any_of(
      command.env_edits().begin(), command.env_edits().end(),
      [](const platform::EnvEdit& edit) { return platform::same_env_name(edit.name, "PATH"); });
  if (const std::optional<std::string> path = platform::get_env("PATH"); path && !edits_path) {
    env.push_back("PATH=" + shell_word(*path));
  }
  // env reads a program whose path holds "=" as one more assignment: such a program goes
  // through sh. Its words name the home but never the working folder, which the rerun moves.
  if (command.program().find('=') != std::string::npos) {
    for (const char* word : {"sh", "-c", R"('exec "$0" "$@"')"}) env.emplace_back(word);
  }
  const std::vector<StandIn> homes{{platform::utf8_of(home), kRerunHome}};
  for (const std::string& word : command.argv()) env.push_back(word_with_stand_ins(word, homes));
  steps.push_back("(cd \"$rerun/work\" && " + payload_writer(payload, limits, paths) + " | " +
                  platform::joined(env) + ")");
  return platform::joined(steps, " && ");
}

}  // namespace frame
