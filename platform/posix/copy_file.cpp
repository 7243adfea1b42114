// One regular file of a tree copy. Opened without following a link and without blocking, and
// checked on its descriptor, so that what is copied is the regular file that was looked at. Only
// the file's data is copied where the system tells where it lies (Linux's SEEK_DATA and SEEK_HOLE),
// so that a sparse file stays sparse and costs the budget its data alone; elsewhere a sparse file
// is left out rather than written out in full.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "fast_paths.h"
#include "platform/copy_tree.h"
#include "unique_fd.h"

namespace platform::detail {

namespace fs = std::filesystem;
using posix::UniqueFd;
namespace fast = posix::fast;

namespace {

// A block a file system gives to a file's data, as st_blocks counts them.
constexpr off_t kStatBlock = 512;

std::string error_text() { return std::generic_category().message(errno); }

// The file's data as extents; nothing for a sparse file where the system cannot tell.
std::optional<std::vector<fast::Extent>> extents_of(int fd, const struct stat& status) {
  if (std::optional<std::vector<fast::Extent>> extents = fast::data_extents(fd, status.st_size)) {
    return extents;
  }
  if (status.st_blocks * kStatBlock < status.st_size) return std::nullopt;
  return std::vector<fast::Extent>{{0, status.st_size}};
}

bool write_all(int fd, const char* data, std::size_t size, off_t at) {
  while (size > 0) {
    const ssize_t written = ::pwrite(fd, data, size, at);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
    at += written;
  }
  return true;
}

// Copies [start, end) of `from` to the same place of `to`; false with errno on a failure. A file
// that shrinks meanwhile ends the extent early.
bool copy_extent(int from, int to, const fast::Extent& extent) {
  std::vector<char> block(std::size_t{1} << 16);
  for (off_t at = extent.start; at < extent.end;) {
    const auto wanted = static_cast<std::size_t>(
        std::min<off_t>(extent.end - at, static_cast<off_t>(block.size())));
    const ssize_t count = ::pread(from, block.data(), wanted, at);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    if (count == 0) return true;
    if (!write_all(to, block.data(), static_cast<std::size_t>(count), at)) return false;
    at += count;
  }
  return true;
}

}  // namespace

FileCopy copy_regular_file(const fs::path& from, const fs::path& to, std::uintmax_t budget_left,
                           std::uintmax_t budget) {
  const UniqueFd source(
      ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat status {};
  if (!source.is_open() || ::fstat(source.get(), &status) != 0) return {0, error_text()};
  if (!S_ISREG(status.st_mode)) return {0, "no longer a regular file when it was opened"};
  const std::optional<std::vector<fast::Extent>> extents = extents_of(source.get(), status);
  if (!extents) {
    return {0, "a sparse file of " + std::to_string(status.st_size) +
                   " bytes, which this system cannot copy as one"};
  }
  std::uintmax_t data = 0;
  for (const fast::Extent& extent : *extents)
    data += static_cast<std::uintmax_t>(extent.end - extent.start);
  if (data > budget_left) {
    return {0, "its " + std::to_string(data) +
                   " bytes of data would pass what is left of the copy's budget of " +
                   std::to_string(budget) + " bytes"};
  }
  const UniqueFd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               (status.st_mode & 0777) | S_IRUSR | S_IWUSR));
  if (!target.is_open()) return {0, error_text()};
  bool copied = true;
  for (const fast::Extent& extent : *extents)
    copied = copied && copy_extent(source.get(), target.get(), extent);
  // The holes after the last extent, as holes.
  copied = copied && ::ftruncate(target.get(), status.st_size) == 0;
  if (!copied) {
    std::string why = error_text();
    ::unlink(to.c_str());
    return {0, why};
  }
  return {data, ""};
}

}  // namespace platform::detail
