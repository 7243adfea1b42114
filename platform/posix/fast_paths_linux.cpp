// Linux's answers to the calls of fast_paths.h.

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "fast_paths.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it with EINVAL
#endif

namespace platform::posix::fast {

namespace {

std::optional<std::vector<std::string>> directory_entries(const char* path) {
  std::vector<std::string> names;
  DIR* directory = ::opendir(path);
  if (directory == nullptr) return std::nullopt;
  while (const dirent* entry = ::readdir(directory)) names.emplace_back(entry->d_name);
  ::closedir(directory);
  return names;
}

std::optional<pid_t> as_pid(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value <= 0 || value > INT_MAX) return std::nullopt;
  return static_cast<pid_t>(value);
}

// From /proc/<tid>/task/<tid>/children, which kernels built with CONFIG_PROC_CHILDREN have.
std::optional<std::vector<pid_t>> children_from_task_lists() {
  const std::optional<std::vector<std::string>> tasks = directory_entries("/proc/self/task");
  if (!tasks) return std::nullopt;
  std::vector<pid_t> children;
  for (const std::string& task : *tasks) {
    if (!as_pid(task)) continue;
    std::ifstream list("/proc/self/task/" + task + "/children");
    if (!list) return std::nullopt;
    for (long pid = 0; list >> pid;) children.push_back(static_cast<pid_t>(pid));
  }
  return children;
}

// The parent process id in /proc/<pid>/stat: "pid (comm) state ppid ...", where comm may hold
// spaces and parentheses of its own.
std::optional<pid_t> parent_from_stat(const std::string& pid) {
  std::ifstream stat_file("/proc/" + pid + "/stat");
  std::string stat;
  if (!std::getline(stat_file, stat)) return std::nullopt;
  const std::size_t comm_end = stat.rfind(')');
  if (comm_end == std::string::npos) return std::nullopt;
  const std::size_t ppid_start = stat.find(' ', comm_end + 2);
  if (ppid_start == std::string::npos) return std::nullopt;
  const std::size_t ppid_end = stat.find(' ', ppid_start + 1);
  return as_pid(std::string_view(stat).substr(ppid_start + 1, ppid_end - ppid_start - 1));
}

std::optional<std::vector<pid_t>> children_from_process_table() {
  const std::optional<std::vector<std::string>> entries = directory_entries("/proc");
  if (!entries) return std::nullopt;
  const pid_t self = ::getpid();
  std::vector<pid_t> children;
  for (const std::string& entry : *entries) {
    const std::optional<pid_t> pid = as_pid(entry);
    if (pid && parent_from_stat(entry) == self) children.push_back(*pid);
  }
  return children;
}

}  // namespace

bool become_child_subreaper() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0; }

std::optional<std::vector<pid_t>> children_of_this_process() {
  if (auto children = children_from_task_lists()) return children;
  return children_from_process_table();
}

std::optional<int> cloexec_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC); }

bool add_close_from(posix_spawn_file_actions_t* actions, int lowest) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  return ::posix_spawn_file_actions_addclosefrom_np(actions, lowest) == 0;
#else
  (void)actions;
  (void)lowest;
  return false;
#endif
}

void widen_pipe(int fd, int bytes) {
  // Refused beyond /proc/sys/fs/pipe-max-size for unprivileged users: the pipe keeps its size.
  ::fcntl(fd, F_SETPIPE_SZ, bytes);
}

std::optional<std::string> executable_path() {
  std::string path(PATH_MAX, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return std::nullopt;
  path.resize(static_cast<std::size_t>(length));
  return path;
}

std::optional<void*> remap(void* data, std::size_t size, std::size_t new_size) {
  return ::mremap(data, size, new_size, MREMAP_MAYMOVE);
}

std::optional<bool> is_mount_root(int parent, const char* name) {
  struct statx status {};
  if (::statx(parent, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &status) != 0 ||
      (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0) {
    return std::nullopt;  // a kernel before 5.8
  }
  return (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

bool populate(void* data, std::size_t size) {
  return ::madvise(data, size, MADV_POPULATE_WRITE) == 0;
}

void advise_huge_pages(void* data, std::size_t size) {
  ::madvise(data, size, MADV_HUGEPAGE);  // a hint: refused or not, the memory works the same
}

}  // namespace platform::posix::fast
