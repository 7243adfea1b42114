// Temporary homes. Each is a private folder <prefix>XXXXXX in the temporary directory, with a lock
// file <prefix>XXXXXX.lock beside it, so that the home itself stays empty for the tool that runs in
// it. The owner holds a POSIX record lock on the lock file for the home's whole life; the kernel
// drops it when the owner dies, SIGKILL included, which is how a later sweep knows a home was
// abandoned.
//
// The lock file is made and locked first and removed last, so that a home never exists without
// its lock file: a run killed between the two leaves a lock file alone, which the sweep removes,
// and a folder named like a home with no lock file beside it is not provably a home at all (it is
// left alone). The sweep trusts only a lock file that is a regular file of this user's with one
// link, and a home that is a folder of this user's.

#include "platform/temp_home.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "mutex_lock.h"
#include "platform/environment.h"
#include "unique_fd.h"

namespace platform {

namespace fs = std::filesystem;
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

void set_owned(const fs::path& root, bool owned) {
  const posix::MutexLock lock(owned_roots_mutex);
  if (owned) {
    owned_roots.insert(root.string());
  } else {
    owned_roots.erase(root.string());
  }
}

bool is_owned(const fs::path& root) {
  const posix::MutexLock lock(owned_roots_mutex);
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

// Six characters of the portable file-name set. Names need not be unpredictable, only unused:
// every file and folder is made exclusively, and a name taken already is passed over.
std::string unique_suffix() {
  constexpr std::string_view kAlphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::uint64_t counter = 0;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // splitmix64 over the time, the process and a counter: no descriptor, no exception.
  std::uint64_t bits = static_cast<std::uint64_t>(now.tv_nsec) ^
                       (static_cast<std::uint64_t>(now.tv_sec) << 20U) ^
                       (static_cast<std::uint64_t>(::getpid()) << 40U) ^
                       (__atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED) * 0x9E3779B97F4A7C15ULL);
  bits = (bits ^ (bits >> 30U)) * 0xBF58476D1CE4E5B9ULL;
  bits = (bits ^ (bits >> 27U)) * 0x94D049BB133111EBULL;
  bits ^= bits >> 31U;
  std::string suffix;
  for (std::size_t i = 0; i < kUniqueSuffix.size(); ++i, bits /= kAlphabet.size()) {
    suffix.push_back(kAlphabet[bits % kAlphabet.size()]);
  }
  return suffix;
}

// Whether what lstat found under a lock file's name may be opened: a regular file of this user's
// with no other name. Anything else (another user's file, a hard link to a file elsewhere, a FIFO,
// a device, a link) is never opened, so that the sweep neither reads its neighbours' files nor
// blocks on a FIFO nor reads a device.
bool may_open_as_lock(const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_nlink == 1;
}

// The lock file of an abandoned home, opened only if it provably is one: what the name held before
// the open may be opened, and the open descriptor is still that file, with one name and this
// user's (a file swapped in between the look and the open is let go at once). Opened without
// following a link and without blocking. Not locked yet.
UniqueFd open_abandoned_lock(const fs::path& lock, const struct stat& by_path) {
  if (!may_open_as_lock(by_path)) return {};
  UniqueFd fd(::open(lock.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat status {};
  if (!fd.is_open() || ::fstat(fd.get(), &status) != 0 || !may_open_as_lock(status) ||
      status.st_dev != by_path.st_dev || status.st_ino != by_path.st_ino) {
    return {};
  }
  return fd;
}

// Whether `home` is missing (false) or a folder of this user's (true); nothing when it is
// something else, which is not the suite's to remove.
std::optional<bool> home_of_this_user(const fs::path& home) {
  struct stat status {};
  if (::lstat(home.c_str(), &status) != 0) {
    if (errno == ENOENT) return false;
    return std::nullopt;
  }
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) return std::nullopt;
  return true;
}

// The temporary directory, or why it cannot be used: the error, and where it was looked for.
struct FoundDirectory {
  fs::path path;
  std::error_code error;
  std::string what;
};

FoundDirectory find_temporary_directory() {
  const std::optional<std::string> variable = get_env("TMPDIR");
  const bool named = variable && !variable->empty();
  const std::string chosen = named ? *variable : "/tmp";
  FoundDirectory found{
      {},
      {},
      named ? "the temporary directory TMPDIR=" + chosen + " cannot be used"
            : "the temporary directory " + chosen + " (TMPDIR is unset) cannot be used"};
  struct stat status {};
  if (::stat(chosen.c_str(), &status) != 0) {
    found.error = {errno, std::generic_category()};
  } else if (!S_ISDIR(status.st_mode)) {
    found.error = std::make_error_code(std::errc::not_a_directory);
  } else {
    // TMPDIR may be relative; a tool that changes its working directory must still find its home.
    found.path = fs::absolute(chosen, found.error);
  }
  return found;
}

}  // namespace

fs::path temporary_directory() {
  FoundDirectory found = find_temporary_directory();
  if (found.error) throw std::system_error(found.error, found.what);
  return std::move(found.path);
}

TempHome::TempHome(const std::string& prefix) {
  const fs::path directory = temporary_directory();
  const std::string failure = "failed to create a temporary home in " + directory.string();
  for (;;) {
    home_ = directory / (prefix + unique_suffix());
    const fs::path lock = lock_of(home_);
    UniqueFd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.is_open()) {
      if (errno == EEXIST) continue;
      throw_errno(failure);
    }
    if (!lock_whole_file(fd.get(), /*wait=*/true)) {
      const int error = errno;
      ::unlink(lock.c_str());
      throw std::system_error(error, std::generic_category(),
                              "failed to lock the temporary home " + home_.string());
    }
    // A sweep that found the lock file before it was locked, with no home beside it yet, may have
    // taken it away meanwhile.
    if (!same_file(lock, fd.get())) continue;
    if (::mkdir(home_.c_str(), kPrivate) != 0) {
      const int error = errno;
      ::unlink(lock.c_str());
      if (error == EEXIST) continue;  // a stray folder of that name, which is not ours
      throw std::system_error(error, std::generic_category(), failure);
    }
    ::chmod(home_.c_str(), kPrivate);  // whatever the umask took away
    // Removal needs two descriptors of its own; kept from now on, it never lacks them.
    std::error_code shortage;
    std::optional<posix::Pipe> spare = posix::make_pipe(shortage);
    if (!spare) {
      ::rmdir(home_.c_str());
      ::unlink(lock.c_str());
      throw std::system_error(shortage, failure);
    }
    spare_[0] = spare->read_end.release();
    spare_[1] = spare->write_end.release();
    lock_ = fd.release();
    break;
  }
  set_owned(home_, true);
}

TempHome::~TempHome() { (void)remove(); }

bool TempHome::remove() {
  if (lock_ < 0) return removed_;
  for (std::intptr_t& spare : spare_) {
    ::close(static_cast<int>(spare));
    spare = -1;
  }
  // Removed while still locked, so no sweep races this; the home first, then its lock file. A
  // home that could not all go (something mounted in it) keeps its lock file, so that a later
  // sweep tries again.
  removed_ = remove_tree(home_);
  const fs::path lock = lock_of(home_);
  if (!removed_) {
    left_behind_.push_back({LeftBehind::Kind::home, home_});
  } else if (same_file(lock, static_cast<int>(lock_))) {
    ::unlink(lock.c_str());
  } else if (!remove_tree(lock)) {
    // The name was made by this run alone: what stands there now, zib put there.
    left_behind_.push_back({LeftBehind::Kind::lock, lock});
    removed_ = false;
  }
  set_owned(home_, false);
  ::close(static_cast<int>(lock_));
  lock_ = -1;
  return removed_;
}

namespace {

// Removes one abandoned home and its lock file, if both are provably the suite's; what of them it
// found of this user's and could not remove goes to `left`.
void sweep_one(const fs::path& home, std::vector<LeftBehind>& left) {
  const fs::path lock = lock_of(home);
  struct stat by_path {};
  if (is_owned(home) || ::lstat(lock.c_str(), &by_path) != 0) return;
  if (S_ISDIR(by_path.st_mode) && by_path.st_uid == ::geteuid()) {
    // Never made by the suite, so not provably its own: named for its user to remove.
    left.push_back({LeftBehind::Kind::lock, lock});
    return;
  }
  const UniqueFd held = open_abandoned_lock(lock, by_path);
  // A lock held: its owner still runs.
  if (!held.is_open() || !lock_whole_file(held.get(), /*wait=*/false)) return;
  const std::optional<bool> exists = home_of_this_user(home);
  if (!exists) return;  // anything else of that name stays, and so does the lock file
  // A home that could not all go keeps its lock file, so that a later sweep tries again.
  if (*exists && !remove_tree(home)) {
    left.push_back({LeftBehind::Kind::home, home});
    return;
  }
  if (same_file(lock, held.get())) ::unlink(lock.c_str());
}

}  // namespace

std::vector<LeftBehind> sweep_abandoned_homes(const std::string& prefix) {
  const FoundDirectory found = find_temporary_directory();
  if (found.error) return {};
  const fs::path& directory = found.path;
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return {};
  // Homes are found by their lock files, which are made before them and removed after them.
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
  std::vector<LeftBehind> left;
  for (const std::string& name : homes) sweep_one(directory / name, left);
  return left;
}

}  // namespace platform
