// A private, absolute, locked temporary directory that is removed on every path, and the sweep
// that removes those whose owner died before it could.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

// The system's temporary directory (TMPDIR honoured; on Windows, GetTempPath's), made absolute.
// Throws std::system_error when there is none.
[[nodiscard]] std::filesystem::path temporary_directory();

// A fresh directory of mode 0700 (on Windows, open to the current user alone) under the temporary
// directory, named <prefix><unique>, with a lock file beside it (<prefix><unique>.lock) that its
// owner holds a lock on (on Windows, holds open without sharing) for its whole life; the system
// lets go of it when the owner dies, however it dies, which lets a later sweep tell an abandoned
// home from one in use.
class TempHome {
 public:
  // Throws std::system_error with a description of what failed.
  explicit TempHome(const std::string& prefix);
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return home_; }

 private:
  std::filesystem::path home_;
  // The open lock file: a descriptor on POSIX, a handle on Windows; -1 for none.
  std::intptr_t lock_ = -1;
};

// Removes the homes named <prefix>* in the temporary directory whose owners are gone. Never
// touches a home whose owner still runs, nor anything that is not such a home. Best effort.
void sweep_abandoned_homes(const std::string& prefix);

// Removes `path` and everything under it, as far as it can: gives this user's directories back
// their owner's permissions first, goes on past errors, never follows a symbolic link and never
// crosses into another file system mounted inside. Returns whether everything went.
bool remove_tree(const std::filesystem::path& path);

}  // namespace platform
