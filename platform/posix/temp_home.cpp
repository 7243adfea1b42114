// Temporary homes. Each is a private folder <prefix>XXXXXX in the temporary directory holding a
// lock file and the home itself, so that the home stays empty for the tool that runs in it. The
// owner holds a POSIX record lock on the lock file for the home's whole life; the kernel drops it
// when the owner dies, SIGKILL included, which is how a later sweep knows a home was abandoned.

#include "platform/temp_home.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "fast_paths.h"
#include "unique_fd.h"

namespace platform {

namespace fs = std::filesystem;
namespace fast = posix::fast;
using posix::UniqueFd;

namespace {

constexpr std::string_view kUniqueSuffix = "XXXXXX";
constexpr const char* kLockName = "lock";
constexpr const char* kHomeName = "home";
constexpr mode_t kPrivate = 0700;

// Record locks belong to a process, which never conflicts with itself: the roots this process
// owns are kept here so that its own sweep passes them by.
pthread_mutex_t owned_roots_mutex = PTHREAD_MUTEX_INITIALIZER;
std::set<std::string> owned_roots;

// POSIX's mutex rather than <mutex>, whose header some C++ libraries cannot compile without GNU
// extensions.
class OwnedRootsLock {
 public:
  OwnedRootsLock() { ::pthread_mutex_lock(&owned_roots_mutex); }
  ~OwnedRootsLock() { ::pthread_mutex_unlock(&owned_roots_mutex); }
  OwnedRootsLock(const OwnedRootsLock&) = delete;
  OwnedRootsLock& operator=(const OwnedRootsLock&) = delete;
};

void set_owned(const fs::path& root, bool owned) {
  const OwnedRootsLock lock;
  if (owned) {
    owned_roots.insert(root.string());
  } else {
    owned_roots.erase(root.string());
  }
}

bool is_owned(const fs::path& root) {
  const OwnedRootsLock lock;
  return owned_roots.contains(root.string());
}

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

bool lock_whole_file(int fd, bool wait) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  while (::fcntl(fd, wait ? F_SETLKW : F_SETLK, &lock) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool same_file(const fs::path& path, int fd) {
  struct stat by_path {};
  struct stat by_fd {};
  return ::lstat(path.c_str(), &by_path) == 0 && ::fstat(fd, &by_fd) == 0 &&
         by_path.st_dev == by_fd.st_dev && by_path.st_ino == by_fd.st_ino;
}

bool owner_can_use(const struct stat& status) { return (status.st_mode & S_IRWXU) == S_IRWXU; }

// Removes the entry `name` of the open directory `parent`, and all under it.
bool remove_entry(int parent, const char* name, dev_t device) {
  struct stat status {};
  if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(status.st_mode)) return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
  if (status.st_dev != device || fast::is_mount_root(parent, name).value_or(false)) {
    return false;  // something mounted here: not ours to empty
  }
  if (status.st_uid == ::geteuid() && !owner_can_use(status)) {
    ::fchmodat(parent, name, (status.st_mode & 07777) | S_IRWXU, 0);
  }
  bool removed_all = true;
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    DIR* directory = ::fdopendir(fd);
    if (directory == nullptr) {
      ::close(fd);
      removed_all = false;
    } else {
      std::vector<std::string> children;
      while (const dirent* entry = ::readdir(directory)) {
        const std::string_view child = entry->d_name;
        if (child != "." && child != "..") children.emplace_back(child);
      }
      for (const std::string& child : children) {
        removed_all = remove_entry(::dirfd(directory), child.c_str(), device) && removed_all;
      }
      ::closedir(directory);
    }
  }
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && removed_all;
}

}  // namespace

fs::path temporary_directory() {
  std::error_code error;
  fs::path directory = fs::temp_directory_path(error);
  if (error) throw std::system_error(error, "no temporary directory");
  // TMPDIR may be relative; a tool that changes its working directory must still find its home.
  directory = fs::absolute(directory, error);
  if (error) throw std::system_error(error, "no temporary directory");
  return directory;
}

TempHome::TempHome(const std::string& prefix) {
  const fs::path directory = temporary_directory();
  for (;;) {
    std::string pattern = (directory / (prefix + std::string(kUniqueSuffix))).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw_errno("failed to create a temporary home in " + directory.string());
    }
    root_ = pattern;
    ::chmod(root_.c_str(), kPrivate);  // whatever the umask took away
    const fs::path lock = root_ / kLockName;
    UniqueFd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.is_open() || !lock_whole_file(fd.get(), /*wait=*/true)) {
      const int error = errno;
      remove_tree(root_);
      throw std::system_error(error, std::generic_category(),
                              "failed to lock the temporary home " + root_.string());
    }
    // A sweep that found the folder before it was locked may have taken it away meanwhile.
    if (!same_file(lock, fd.get())) continue;
    lock_fd_ = fd.release();
    break;
  }
  set_owned(root_, true);
  home_ = root_ / kHomeName;
  if (::mkdir(home_.c_str(), kPrivate) != 0 || ::chmod(home_.c_str(), kPrivate) != 0) {
    const int error = errno;
    release();
    throw std::system_error(error, std::generic_category(),
                            "failed to create a temporary home in " + root_.string());
  }
}

TempHome::~TempHome() { release(); }

void TempHome::release() {
  if (lock_fd_ < 0) return;
  remove_tree(root_);  // removed while still locked, so no sweep races this
  set_owned(root_, false);
  ::close(lock_fd_);
  lock_fd_ = -1;
}

bool remove_tree(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return errno == ENOENT;
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd.is_open()) return false;
  return remove_entry(parent_fd.get(), path.filename().c_str(), status.st_dev);
}

void sweep_abandoned_homes(const std::string& prefix) {
  fs::path directory;
  try {
    directory = temporary_directory();
  } catch (const std::system_error&) {
    return;
  }
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return;
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name.size() == prefix.size() + kUniqueSuffix.size() && name.starts_with(prefix)) {
      candidates.emplace_back(name);
    }
  }
  ::closedir(listing);
  for (const std::string& name : candidates) {
    const fs::path root = directory / name;
    struct stat status {};
    if (::lstat(root.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid() || is_owned(root)) {
      continue;
    }
    const UniqueFd lock(::open((root / kLockName).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    // No lock file: its owner is still creating it. A lock held: its owner still runs.
    if (!lock.is_open() || !lock_whole_file(lock.get(), /*wait=*/false)) continue;
    remove_tree(root);
  }
}

}  // namespace platform
