// Temporary homes. Each is a private folder <prefix>XXXXXX in the temporary directory, with a lock
// file <prefix>XXXXXX.lock beside it, so that the home itself stays empty for the tool that runs in
// it. The owner holds a POSIX record lock on the lock file for the home's whole life; the kernel
// drops it when the owner dies, SIGKILL included, which is how a later sweep knows a home was
// abandoned. The home is made first and removed first, so a lock file always outlives its home.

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
constexpr std::string_view kLockSuffix = ".lock";
constexpr mode_t kPrivate = 0700;

fs::path lock_of(const fs::path& home) { return home.string() + std::string(kLockSuffix); }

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
    home_ = pattern;
    ::chmod(home_.c_str(), kPrivate);  // whatever the umask took away
    const fs::path lock = lock_of(home_);
    UniqueFd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.is_open() && errno == EEXIST) {  // left by a run that died as it removed its home
      remove_tree(home_);
      continue;
    }
    if (!fd.is_open() || !lock_whole_file(fd.get(), /*wait=*/true)) {
      const int error = errno;
      remove_tree(home_);
      throw std::system_error(error, std::generic_category(),
                              "failed to lock the temporary home " + home_.string());
    }
    // A sweep that found the home before it was locked may have taken it away meanwhile.
    struct stat home_status {};
    if (!same_file(lock, fd.get()) || ::lstat(home_.c_str(), &home_status) != 0) continue;
    lock_ = fd.release();
    break;
  }
  set_owned(home_, true);
}

TempHome::~TempHome() {
  if (lock_ < 0) return;
  // Removed while still locked, so no sweep races this; the home first, then its lock file. A
  // home that could not all go (something mounted in it) keeps its lock file, so that a later
  // sweep tries again.
  if (remove_tree(home_)) ::unlink(lock_of(home_).c_str());
  set_owned(home_, false);
  ::close(static_cast<int>(lock_));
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
  // Homes are found by their lock files: a home without one is still being made.
  std::vector<std::string> homes;
  const std::size_t home_length = prefix.size() + kUniqueSuffix.size();
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name.size() == home_length + kLockSuffix.size() && name.starts_with(prefix) &&
        name.ends_with(kLockSuffix)) {
      homes.emplace_back(name.substr(0, home_length));
    }
  }
  ::closedir(listing);
  for (const std::string& name : homes) {
    const fs::path home = directory / name;
    const fs::path lock = lock_of(home);
    struct stat status {};
    if (is_owned(home) || ::lstat(lock.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid()) {
      continue;
    }
    const UniqueFd held(::open(lock.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    // A lock held: its owner still runs.
    if (!held.is_open() || !lock_whole_file(held.get(), /*wait=*/false)) continue;
    // Only a folder of this user's counts as the home; anything else of that name stays.
    if (::lstat(home.c_str(), &status) == 0 &&
        (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())) {
      continue;
    }
    remove_tree(home);
    ::unlink(lock.c_str());
  }
}

}  // namespace platform
