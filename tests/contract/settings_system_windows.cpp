#include <algorithm>
#include <utility>

#include "contract/settings_system.h"

namespace contract {

namespace fs = std::filesystem;

namespace {

// The longest path the programs reach without the long-path opt-in of Windows 10.
constexpr std::size_t kMaxPath = 259;

}  // namespace

std::optional<std::string> path_refused_here(const fs::path& path) {
  const std::string text = path.string();
  for (const fs::path& part : path.relative_path()) {
    if (part.string().find('"') != std::string::npos) {
      return "Windows file names cannot hold a double quote";
    }
  }
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return "the Windows programs read paths beyond ASCII through the C runtime's narrow "
           "conversion, which misreads them (docs/platforms.md)";
  }
  if (text.size() > kMaxPath) {
    return "Windows paths of more than 259 characters need the long-path opt-in, which the "
           "programs do not take";
  }
  return std::nullopt;
}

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
