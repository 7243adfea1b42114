// Removing a tree that its owner's tool may have left in any shape: of any depth, with folders
// whose permissions were taken away, with links out of it and file systems mounted inside it.
//
// The walk keeps its place on the heap, not on the call stack, and holds at most two descriptors
// at a time: the folder it works in and, for a moment, the one it moves to. It goes down by
// opening an entry without following links and up by opening "..", and a folder reached either
// way must be the one it expects (same device and inode), so that a tree changed under it never
// leads it out.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fast_paths.h"
#include "platform/temp_home.h"
#include "unique_fd.h"

namespace platform {

namespace fs = std::filesystem;
using posix::UniqueFd;

namespace {

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;

  static Identity of(const struct stat& status) { return {status.st_dev, status.st_ino}; }
  friend bool operator==(const Identity&, const Identity&) = default;
};

bool has_identity(int fd, const Identity& expected) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && Identity::of(status) == expected;
}

bool owner_can_use(const struct stat& status) { return (status.st_mode & S_IRWXU) == S_IRWXU; }

// A folder of this user's that its tool closed to everyone gets its owner's permissions back, so
// that it can be listed and emptied.
void open_up(int parent, const char* name, const struct stat& status) {
  if (status.st_uid == ::geteuid() && !owner_can_use(status)) {
    ::fchmodat(parent, name, (status.st_mode & 07777) | S_IRWXU, 0);
  }
}

// The folder the walk works in: an open descriptor, and the names in it when it was read on the way
// down (on the way up the level kept its own list).
class Folder {
 public:
  Folder() = default;
  // Takes `fd` and reads the names in it; closed when it cannot be read.
  static Folder listed(UniqueFd fd) {
    Folder folder;
    DIR* listing = ::fdopendir(fd.get());
    if (listing == nullptr) return folder;
    (void)fd.release();  // the listing owns it now
    folder.listing_ = listing;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") folder.names_.emplace_back(name);
    }
    return folder;
  }
  static Folder unlisted(UniqueFd fd) {
    Folder folder;
    folder.fd_ = std::move(fd);
    return folder;
  }

  Folder(Folder&& other) noexcept
      : listing_(std::exchange(other.listing_, nullptr)),
        fd_(std::move(other.fd_)),
        names_(std::move(other.names_)) {}
  Folder& operator=(Folder&& other) noexcept {
    close();
    listing_ = std::exchange(other.listing_, nullptr);
    fd_ = std::move(other.fd_);
    names_ = std::move(other.names_);
    return *this;
  }
  ~Folder() { close(); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  [[nodiscard]] bool is_open() const { return listing_ != nullptr || fd_.is_open(); }
  [[nodiscard]] int fd() const { return listing_ != nullptr ? ::dirfd(listing_) : fd_.get(); }
  std::vector<std::string> take_names() { return std::move(names_); }

  void close() {
    if (listing_ != nullptr) ::closedir(listing_);
    listing_ = nullptr;
    fd_.reset();
  }

 private:
  DIR* listing_ = nullptr;
  UniqueFd fd_;
  std::vector<std::string> names_;
};

// A folder on the way down: what it is, its name in its parent, the entries of it still to go, and
// whether all that went so far went.
struct Level {
  Identity identity;
  std::string name;
  std::vector<std::string> left;
  bool complete = true;
};

class Walk {
 public:
  Walk(Folder root, const Identity& identity, dev_t device)
      : current_(std::move(root)), device_(device) {
    levels_.push_back({identity, "", current_.take_names(), true});
  }

  // Empties the root folder as far as it goes; whether everything in it went.
  bool run() {
    while (!levels_.empty()) {
      Level& level = levels_.back();
      if (!level.left.empty()) {
        std::string name = std::move(level.left.back());
        level.left.pop_back();
        remove_entry(name);
      } else if (levels_.size() == 1) {
        return level.complete;
      } else if (!go_up()) {
        return false;
      }
    }
    return false;
  }

 private:
  void remove_entry(const std::string& name) {
    const int here = current_.fd();
    struct stat status {};
    if (::fstatat(here, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      note(errno == ENOENT);
      return;
    }
    if (!S_ISDIR(status.st_mode)) {
      // A link goes itself; what it leads to stays.
      note(::unlinkat(here, name.c_str(), 0) == 0 || errno == ENOENT);
      return;
    }
    if (status.st_dev != device_ ||
        posix::fast::is_mount_root(here, name.c_str()).value_or(false)) {
      note(false);  // something mounted here: not ours to empty
      return;
    }
    open_up(here, name.c_str(), status);
    UniqueFd fd(::openat(here, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.is_open() || !has_identity(fd.get(), Identity::of(status))) {
      // Unreadable, or changed since it was looked at: it goes only if it is empty.
      note(::unlinkat(here, name.c_str(), AT_REMOVEDIR) == 0);
      return;
    }
    Folder child = Folder::listed(std::move(fd));
    if (!child.is_open()) {
      note(false);
      return;
    }
    std::vector<std::string> names = child.take_names();
    current_ = std::move(child);
    levels_.push_back({Identity::of(status), name, std::move(names), true});
  }

  // Leaves an emptied folder for its parent and removes it there.
  bool go_up() {
    const Level finished = std::move(levels_.back());
    levels_.pop_back();
    UniqueFd parent(::openat(current_.fd(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Moved elsewhere while it was emptied: its parent is no longer where the walk came from.
    if (!parent.is_open() || !has_identity(parent.get(), levels_.back().identity)) return false;
    current_ = Folder::unlisted(std::move(parent));
    note(finished.complete && ::unlinkat(current_.fd(), finished.name.c_str(), AT_REMOVEDIR) == 0);
    return true;
  }

  void note(bool removed) {
    if (!removed) levels_.back().complete = false;
  }

  Folder current_;
  dev_t device_;
  std::vector<Level> levels_;
};

}  // namespace

bool remove_tree(const fs::path& path) {
  // The usual case, an empty folder, goes in one call and needs no descriptor.
  if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return true;
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return errno == ENOENT;
  if (!S_ISDIR(status.st_mode)) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  if (posix::fast::is_mount_root(AT_FDCWD, path.c_str()).value_or(false)) return false;
  open_up(AT_FDCWD, path.c_str(), status);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.is_open() || !has_identity(fd.get(), Identity::of(status))) return false;
  Folder root = Folder::listed(std::move(fd));
  if (!root.is_open()) return false;
  const bool emptied = Walk(std::move(root), Identity::of(status), status.st_dev).run();
  return ::rmdir(path.c_str()) == 0 && emptied;
}

}  // namespace platform
