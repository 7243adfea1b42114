// A private, absolute, locked temporary directory that is removed on every path, and the sweep
// that removes those whose owner died before it could.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// The system's temporary directory (TMPDIR, or /tmp when it is unset or empty; on Windows,
// GetTempPath's), made absolute. Throws std::system_error when it is missing or not a folder, with
// a description that names where it was looked for (on POSIX, the variable and its value).
[[nodiscard]] std::filesystem::path temporary_directory();

// Something of a home's that could not be removed: the home itself (its lock file stays with it
// for a later sweep), or a lock file's name that holds something the suite did not make there (a
// folder that zib put in its place, say), which nothing proves to be the suite's.
struct LeftBehind {
  enum class Kind { home, lock };
  Kind kind = Kind::home;
  std::filesystem::path path;

  friend bool operator==(const LeftBehind&, const LeftBehind&) = default;
};

// A fresh directory of mode 0700 (on Windows, open to the current user alone) under the temporary
// directory, named <prefix><unique>, with a lock file beside it (<prefix><unique>.lock) that its
// owner holds a lock on (on Windows, holds open without sharing) for its whole life; the system
// lets go of it when the owner dies, however it dies, which lets a later sweep tell an abandoned
// home from one in use. The lock file is made before the home and removed after it.
class TempHome {
 public:
  // Throws std::system_error with a description of what failed; nothing is left then.
  explicit TempHome(const std::string& prefix);
  // Removes the home, unless remove() did.
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return home_; }

  // Removes the home now, and says whether all of it went. A home that could not all go (a file
  // system mounted inside it, a process still writing to it) keeps its lock file, unlocked, so
  // that a later sweep tries again. Something put in the lock file's place goes too. Later calls
  // return the first answer.
  bool remove();
  // What remove() left: empty until it ran, and when everything went.
  [[nodiscard]] const std::vector<LeftBehind>& left_behind() const { return left_behind_; }

 private:
  std::filesystem::path home_;
  // The open lock file: a descriptor on POSIX, a handle on Windows; -1 for none.
  std::intptr_t lock_ = -1;
  // On POSIX, the descriptors its removal needs, held for it from the start so that a process out
  // of descriptors can still remove it; -1 for none.
  std::array<std::intptr_t, 2> spare_{-1, -1};
  bool removed_ = false;
  std::vector<LeftBehind> left_behind_;
};

// Removes the homes named <prefix>* in the temporary directory whose owners are gone, and the
// lock files left without a home. Opens only lock files that are regular files of this user's
// with no other name, as they were before the open and are on the open descriptor, and removes
// only homes that are folders of this user's; never a home whose owner still runs. A home that
// cannot all go keeps its lock file. Best effort: returns what it found of this user's and could
// not remove (a home that would not all go; a folder of this user's under a lock file's name).
std::vector<LeftBehind> sweep_abandoned_homes(const std::string& prefix);

// Removes `path` and everything under it, as far as it can: gives this user's directories back
// their owner's permissions first, goes on past errors, never follows a symbolic link and never
// crosses into another file system mounted inside. Any depth, with a bounded stack and, on POSIX,
// at most two descriptors at a time. Returns whether everything went.
bool remove_tree(const std::filesystem::path& path);

}  // namespace platform
