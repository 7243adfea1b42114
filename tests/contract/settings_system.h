// What the settings users run zib in ask of the system, where the system families differ: the
// names their file systems take, and a folder zib cannot write to.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/command.h"

namespace contract {

// Why a folder at `path` cannot be made here, or nothing when it can.
std::optional<std::string> path_refused_here(const std::filesystem::path& path);

// Where the system names folders by short names too (Windows' 8.3 names, "JANEDO~1"): `folder`,
// made already, spelt with them; nothing where there are none, or none that differ.
std::optional<std::filesystem::path> short_name_of(const std::filesystem::path& folder);

// Whether the system's file names have short forms at all.
bool system_has_short_names();

// `folder` kept from zib's writing for as long as this lives: by its mode where that keeps this
// user out; for a user who writes anywhere (root), by a read-only mount that only zib's run sees.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::filesystem::path folder);
  ~ReadOnlyFolder();
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  // Why zib cannot be kept from writing there, or nothing when it is.
  [[nodiscard]] const std::optional<std::string>& unavailable() const { return unavailable_; }

  // `command`, run so that it cannot write to the folder.
  [[nodiscard]] platform::Command applied_to(const platform::Command& command) const;

 private:
  std::filesystem::path folder_;
  bool through_a_mount_ = false;
  std::optional<std::string> unavailable_;
};

}  // namespace contract
