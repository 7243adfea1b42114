#include <fcntl.h>
#include <unistd.h>

#include <system_error>
#include <utility>

#include "contract/settings_system.h"
#include "platform/path_text.h"
#include "platform/run.h"

namespace contract {

namespace fs = std::filesystem;

// POSIX file names take any byte but '/' and NUL, and the paths of these settings stay within
// what every POSIX system takes.
std::optional<std::string> path_refused_here(const fs::path& /*path*/) { return std::nullopt; }

// A POSIX file has one name.
std::optional<fs::path> short_name_of(const fs::path& /*folder*/) { return std::nullopt; }
bool system_has_short_names() { return false; }

namespace {

constexpr fs::perms kReadAndEnter = fs::perms::owner_read | fs::perms::owner_exec |
                                    fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec;

// Whether this user can still make a file in `folder`: a file made is removed at once.
bool can_write_in(const fs::path& folder) {
  const fs::path probe = folder / ".zib-check-probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

// unshare(1) runs a command in a mount namespace of its own where this user may make one.
bool mount_namespace_available() {
  platform::Command probe("unshare");
  probe.arg("--mount").arg("--propagation").arg("private").arg("true");
  const platform::RunResult result = platform::run(probe, "");
  return result.end == platform::RunEnd::exited && result.status && result.status->success();
}

// Mounts the folder over itself read-only, seen only in the run's namespace, then works there:
// the working folder inherited names the folder beneath the mount.
constexpr const char* kReadOnlyMount =
    R"(mount -o bind,ro -- "$0" "$0" && cd -- "$0" && exec "$@")";

}  // namespace

ReadOnlyFolder::ReadOnlyFolder(fs::path folder) : folder_(std::move(folder)) {
  std::error_code error;
  fs::permissions(folder_, kReadAndEnter, error);
  if (error) {
    unavailable_ = "its mode cannot be set: " + error.message();
    return;
  }
  if (!can_write_in(folder_)) return;
  // A user who writes anywhere: the mode keeps nothing out.
  fs::permissions(folder_, fs::perms::owner_all | kReadAndEnter, error);
  through_a_mount_ = mount_namespace_available();
  if (!through_a_mount_) {
    unavailable_ =
        "this user writes to any folder whatever its mode (root), and cannot make a mount "
        "namespace to mount one read-only (unshare --mount failed)";
  }
}

ReadOnlyFolder::~ReadOnlyFolder() {
  std::error_code error;
  fs::permissions(folder_, fs::perms::owner_all | kReadAndEnter, error);
}

platform::Command ReadOnlyFolder::applied_to(const platform::Command& command) const {
  if (!through_a_mount_) return command;
  platform::Command wrapped("unshare");
  wrapped.arg("--mount").arg("--propagation").arg("private").arg("sh").arg("-c");
  wrapped.arg(kReadOnlyMount).arg(platform::utf8_of(folder_));
  for (const std::string& word : command.argv()) wrapped.arg(word);
  for (const platform::EnvEdit& edit : command.env_edits()) {
    if (edit.value) {
      wrapped.set_env(edit.name, *edit.value);
    } else {
      wrapped.remove_env(edit.name);
    }
  }
  return wrapped;
}

}  // namespace contract
