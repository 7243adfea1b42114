/*
 * Answers for Windows what the checks ask about paths, short folder names and read-only folders. A
 * path is judged from its text alone, while a short name is asked of the file system, so that
 * folder must exist. ReadOnlyFolder changes nothing here: it is unavailable from the start and
 * hands commands back unchanged.
 */
#include <utility>

#include "contract/settings_system.h"

#include <windows.h>

namespace contract {

namespace fs = std::filesystem;

namespace {

// The longest path the programs reach without the long-path opt-in of Windows 10.
constexpr std::size_t kMaxPath = 259;

}  // namespace

std::optional<std::string> path_refused_here(const fs::path& path) {
  for (const fs::path& part : path.relative_path()) {
    if (part.native().find(L'"') != std::wstring::npos) {
      return "Windows file names cannot hold a double quote";
    }
  }
  // Counted in UTF-16 units without the final NUL: 259 passes, 260 is refused.
  if (path.native().size() > kMaxPath) {
    return "Windows paths of more than 259 characters need the long-path opt-in, which the "
           "programs do not take";
  }
  return std::nullopt;
}

std::optional<fs::path> short_name_of(const fs::path& folder) {
  // Without a buffer the call returns the size needed, final NUL included, or 0 on failure; the
  // second call returns the length without the NUL, so a result below `needed` means the name
  // fitted.
  const DWORD needed = GetShortPathNameW(folder.c_str(), nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring name(needed, L'\0');
  const DWORD written = GetShortPathNameW(folder.c_str(), name.data(), needed);
  if (written == 0 || written >= needed) return std::nullopt;
  name.resize(written);
  if (name == folder.native()) return std::nullopt;
  return fs::path(name);
}

bool system_has_short_names() { return true; }

ReadOnlyFolder::ReadOnlyFolder(fs::path folder) : folder_(std::move(folder)) {
  unavailable_ =
      "the read-only attribute of a Windows folder keeps no file out, and the check cannot take "
      "a right from the user it runs as";
}

ReadOnlyFolder::~ReadOnlyFolder() = default;

// NOLINTNEXTLINE(readability-convert-member-functions-to-static): the POSIX one reads the folder
platform::Command ReadOnlyFolder::applied_to(const platform::Command& command) const {
  return command;
}

}  // namespace contract
