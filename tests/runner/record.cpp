/*
 * Finds, reads and replaces the file that lists failed checks. default_record only works out a
 * path and creates nothing; write_record makes the folders it needs. Names are written with "\n"
 * endings, and read_record also takes "\r\n" and passes over empty lines.
 */
#include "record.h"

#include <fstream>
#include <system_error>

#include "platform/path_text.h"

namespace runner {

namespace fs = std::filesystem;

fs::path default_record(const Environment& environment) {
  const fs::path file = fs::path("zib-auto-pick") / "last-failed";
  const std::optional<std::string> cache = environment("XDG_CACHE_HOME");
  // As the XDG rules say: a relative folder is no cache folder.
  if (cache && !cache->empty() && platform::path_from_utf8(*cache).is_absolute()) {
    return platform::path_from_utf8(*cache) / file;
  }
  if (const std::optional<std::string> local = environment("LOCALAPPDATA");
      local && !local->empty()) {
    return platform::path_from_utf8(*local) / file;
  }
  const std::optional<std::string> home = environment("HOME");
  return platform::path_from_utf8(home.value_or(".")) / ".cache" / file;
}

std::optional<std::vector<std::string>> read_record(const fs::path& record) {
  std::ifstream file(record, std::ios::binary);
  // No file and an empty one differ: the first gives nullopt, the second, which write_record
  // leaves when nothing failed, an empty list.
  if (!file) return std::nullopt;
  std::vector<std::string> names;
  for (std::string line; std::getline(file, line);) {
    if (line.ends_with('\r')) line.pop_back();
    if (!line.empty()) names.push_back(line);
  }
  return names;
}

void write_record(const fs::path& record, const std::vector<Check>& failed) {
  std::error_code ignored;
  fs::create_directories(record.parent_path(), ignored);
  fs::path written = record;
  // The new text goes to a neighbour in the same folder, so the old record stays in place while it
  // is being written.
  written += ".new";
  {
    std::ofstream file(written, std::ios::binary | std::ios::trunc);
    for (const Check& check : failed) file << check.full_name() << "\n";
    if (!file) return;
  }
  // Where renaming onto a file fails (Windows' C runtime), the old record goes first.
  fs::rename(written, record, ignored);
  if (ignored) {
    fs::remove(record, ignored);
    fs::rename(written, record, ignored);
  }
}

}  // namespace runner
