// Linux's answers to the calls of fast_paths.h.

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string_view>
#include <utility>

#include "fast_paths.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it with EINVAL
#endif

namespace platform::posix::fast {

bool write_text(const std::string& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

namespace {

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

std::optional<std::string> read_small_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char block[512];
  for (ssize_t count = 0; (count = ::read(fd, block, sizeof block)) > 0;) {
    text.append(block, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return text;
}

// One process as /proc/<pid>/stat tells it: "pid (comm) state ppid ...", where comm may hold
// spaces and parentheses of its own.
struct ProcessEntry {
  pid_t pid;
  pid_t parent;
  char state;
};

std::optional<ProcessEntry> process_entry(pid_t pid) {
  const std::optional<std::string> stat = read_small_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  const std::size_t comm_end = stat->rfind(')');
  if (comm_end == std::string::npos || comm_end + 4 >= stat->size()) return std::nullopt;
  const char state = (*stat)[comm_end + 2];
  const std::size_t ppid_start = comm_end + 4;
  const std::size_t ppid_end = stat->find(' ', ppid_start);
  const std::optional<pid_t> parent =
      as_pid(std::string_view(*stat).substr(ppid_start, ppid_end - ppid_start));
  return ProcessEntry{pid, parent.value_or(0), state};
}

// Every process of the system, as far as this process may see.
std::optional<std::vector<ProcessEntry>> process_table() {
  DIR* directory = ::opendir("/proc");
  if (directory == nullptr) return std::nullopt;
  std::vector<pid_t> pids;
  while (const dirent* entry = ::readdir(directory)) {
    if (const std::optional<pid_t> pid = as_pid(entry->d_name)) pids.push_back(*pid);
  }
  ::closedir(directory);
  std::vector<ProcessEntry> table;
  for (const pid_t pid : pids) {
    if (const std::optional<ProcessEntry> entry = process_entry(pid)) table.push_back(*entry);
  }
  return table;
}

// The folder of a process's cgroup (this one's, unless named) in the cgroup v2 hierarchy, where
// one is mounted: the mount's point in /proc/self/mountinfo joined with the process's path under
// the mount's root.
std::optional<std::string> own_cgroup_folder(const std::string& process = "self") {
  const std::optional<std::string> membership = read_small_file("/proc/" + process + "/cgroup");
  const std::optional<std::string> mounts = read_small_file("/proc/self/mountinfo");
  if (!membership || !mounts) return std::nullopt;
  std::string own;
  std::istringstream memberships(*membership);
  for (std::string line; std::getline(memberships, line);) {
    if (line.starts_with("0::")) own = line.substr(3);
  }
  if (own.empty()) return std::nullopt;
  std::istringstream lines(*mounts);
  for (std::string line; std::getline(lines, line);) {
    // id parent major:minor root mount-point options... - type source super-options
    std::istringstream fields(line);
    std::string id;
    std::string parent;
    std::string device;
    std::string root;
    std::string point;
    fields >> id >> parent >> device >> root >> point;
    const std::size_t separator = line.find(" - ");
    if (separator == std::string::npos || !line.substr(separator + 3).starts_with("cgroup2 ")) {
      continue;
    }
    std::string folder;
    if (root == "/") {
      folder = point + own;
    } else if (own == root || own.starts_with(root + "/")) {
      folder = point + own.substr(root.size());
    } else {
      continue;
    }
    if (folder.ends_with('/')) folder.pop_back();
    // A mount that a later one hides (a cgroup v2 hierarchy mounted over the folder that holds
    // another mount of it) names a folder that is not there: the next may be the one in sight.
    if (::access(folder.c_str(), F_OK) != 0) continue;
    return folder;
  }
  return std::nullopt;
}

constexpr std::string_view kRunCgroupPrefix = "contained-run-";

// The run cgroups that runs killed outright left: empty, and older than any run's cgroup is empty
// for (a run's cgroup holds its command from a moment after it is made until a moment before it is
// removed). Process ids cannot tell, since pid namespaces share the hierarchy; and a cgroup that
// still holds a process cannot be removed, so nothing in use is ever touched.
void remove_abandoned_run_cgroups(const std::string& folder) {
  constexpr time_t kSurelyAbandonedSeconds = 60;
  DIR* directory = ::opendir(folder.c_str());
  if (directory == nullptr) return;
  std::vector<std::string> abandoned;
  const time_t now = ::time(nullptr);
  while (const dirent* entry = ::readdir(directory)) {
    struct stat status {};
    if (std::string_view(entry->d_name).starts_with(kRunCgroupPrefix) &&
        ::fstatat(::dirfd(directory), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(status.st_mode) && now - status.st_mtime > kSurelyAbandonedSeconds) {
      abandoned.emplace_back(entry->d_name);
    }
  }
  ::closedir(directory);
  for (const std::string& name : abandoned) {
    std::string cgroup = folder;
    cgroup += '/';
    cgroup += name;
    remove_cgroup(cgroup);
  }
}

}  // namespace

bool become_child_subreaper() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0; }

std::optional<std::vector<Descendant>> descendants_outside(const std::vector<pid_t>& excluded) {
  const std::optional<std::vector<ProcessEntry>> table = process_table();
  if (!table) return std::nullopt;
  std::vector<Descendant> found;
  // Generation by generation, parents before their children; as deep as the table is long at most,
  // whatever a table read while processes come and go may say.
  std::vector<pid_t> generation{::getpid()};
  for (std::size_t depth = 0; !generation.empty() && depth <= table->size(); ++depth) {
    std::vector<pid_t> next;
    for (const ProcessEntry& entry : *table) {
      if (std::find(generation.begin(), generation.end(), entry.parent) == generation.end() ||
          std::find(excluded.begin(), excluded.end(), entry.pid) != excluded.end()) {
        continue;
      }
      next.push_back(entry.pid);
      found.push_back({entry.pid, entry.parent, entry.state});
    }
    generation = std::move(next);
  }
  return found;
}

std::optional<std::vector<pid_t>> descendants_of_this_process() {
  const std::optional<std::vector<Descendant>> all = descendants_outside({});
  if (!all) return std::nullopt;
  std::vector<pid_t> alive;
  for (const Descendant& each : *all) {
    if (each.state != 'Z' && each.state != 'X') alive.push_back(each.pid);
  }
  return alive;
}

std::optional<pid_t> tracer_of(pid_t pid) {
  const std::optional<std::string> status =
      read_small_file("/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  const std::size_t at = status->find("\nTracerPid:");
  if (at == std::string::npos) return std::nullopt;
  const std::size_t start = status->find_first_not_of(" \t", at + 11);
  if (start == std::string::npos) return std::nullopt;
  const std::size_t end = status->find('\n', start);
  return as_pid(std::string_view(*status).substr(start, end - start));
}

std::optional<unsigned> usable_processors() {
  cpu_set_t usable;
  CPU_ZERO(&usable);
  if (::sched_getaffinity(0, sizeof usable, &usable) != 0) return std::nullopt;
  const int count = CPU_COUNT(&usable);
  if (count <= 0) return std::nullopt;
  return static_cast<unsigned>(count);
}

std::string pid_namespace_of(pid_t pid) {
  char target[64] = {};
  const std::string link = "/proc/" + std::to_string(pid) + "/ns/pid";
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  if (length <= 0) return "";
  // "pid:[4026531836]"
  const std::string text(target, static_cast<std::size_t>(length));
  const std::size_t open = text.find('[');
  const std::size_t close = text.find(']');
  if (open == std::string::npos || close == std::string::npos || close < open) return "";
  return text.substr(open + 1, close - open - 1);
}

std::string children_of(pid_t pid) {
  const std::string id = std::to_string(pid);
  return read_small_file("/proc/" + id + "/task/" + id + "/children").value_or("");
}

std::string run_cgroup_key(pid_t pid) {
  return pid_namespace_of(::getpid()) + "-" + std::to_string(pid) + "-";
}

std::vector<std::string> end_run_cgroups_of(const std::string& key, std::vector<pid_t>& ended) {
  const std::optional<std::string> folder = own_cgroup_folder();
  if (!folder) return {};
  const std::string prefix = std::string(kRunCgroupPrefix) + key;
  std::vector<std::string> found;
  if (DIR* directory = ::opendir(folder->c_str())) {
    while (const dirent* entry = ::readdir(directory)) {
      if (entry->d_type == DT_DIR && std::string_view(entry->d_name).starts_with(prefix)) {
        found.push_back(*folder + "/" + entry->d_name);
      }
    }
    ::closedir(directory);
  }
  std::vector<std::string> left;
  for (const std::string& cgroup : found) {
    std::istringstream members(read_small_file(cgroup + "/cgroup.procs").value_or(""));
    for (std::string line; std::getline(members, line);) {
      if (const std::optional<pid_t> member = as_pid(line)) ended.push_back(*member);
    }
    kill_cgroup(cgroup);
    // cgroup.kill is done once the cgroup shows empty, which takes the kernel a moment.
    bool removed = false;
    for (int attempt = 0; attempt < 50 && !removed; ++attempt) {
      removed = remove_cgroup(cgroup);
      if (!removed) ::usleep(20000);
    }
    if (!removed) left.push_back(cgroup);
  }
  return left;
}

std::string program_name(pid_t pid) {
  std::string name = read_small_file("/proc/" + std::to_string(pid) + "/comm").value_or("");
  if (name.ends_with('\n')) name.pop_back();
  return name;
}

void make_undumpable() { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

namespace {

// A state's letter and the name procfs gives it in /proc/<pid>/status: "D (disk sleep)".
std::string state_named(char state) {
  constexpr std::pair<char, std::string_view> kNames[] = {
      {'R', "running"},      {'S', "sleeping"}, {'D', "disk sleep"}, {'T', "stopped"},
      {'t', "tracing stop"}, {'Z', "zombie"},   {'X', "dead"},       {'I', "idle"},
      {'P', "parked"},       {'W', "waking"},   {'K', "wakekill"}};
  std::string letter(1, state);
  for (const auto& [known, name] : kNames) {
    if (known == state) return letter + " (" + std::string(name) + ")";
  }
  return letter;
}

}  // namespace

std::string process_state(pid_t pid) {
  const std::optional<ProcessEntry> entry = process_entry(pid);
  if (!entry) return {};
  return state_named(entry->state);
}

std::optional<std::string> living_process_at(int proc, pid_t pid) {
  const int fd = ::openat(proc, (std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char stat[512];
  const ssize_t got = ::read(fd, stat, sizeof stat);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  // "pid (comm) state ...", where comm may hold spaces and parentheses of its own.
  const std::string_view text(stat, static_cast<std::size_t>(got));
  const std::size_t comm_start = text.find('(');
  const std::size_t comm_end = text.rfind(')');
  if (comm_start == std::string_view::npos || comm_end == std::string_view::npos ||
      comm_end + 2 >= text.size()) {
    return std::nullopt;
  }
  const char state = text[comm_end + 2];
  if (state == 'Z' || state == 'X') return std::nullopt;
  return std::to_string(pid) + " " +
         std::string(text.substr(comm_start, comm_end - comm_start + 1)) + " " + state_named(state);
}

std::optional<std::string> make_run_cgroup() {
  static const std::optional<std::string> parent = [] {
    std::optional<std::string> folder = own_cgroup_folder();
    if (folder) remove_abandoned_run_cgroups(*folder);
    return folder;
  }();
  if (!parent) return std::nullopt;
  // Named after this process's pid namespace, this process and its runs, so that whoever started
  // it finds the run cgroups it left; a name taken already (by a namespace since gone, whose
  // number the kernel gave again) is passed over.
  static unsigned counter = 0;
  static const std::string key = run_cgroup_key(::getpid());
  std::string cgroup;
  for (int attempt = 0;; ++attempt) {
    cgroup = *parent + "/" + std::string(kRunCgroupPrefix) + key +
             std::to_string(__atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED));
    if (::mkdir(cgroup.c_str(), 0755) == 0) break;
    if (errno != EEXIST || attempt == 100) return std::nullopt;
  }
  // cgroup.kill came with Linux 5.14; without it the run does without the cgroup.
  if (::access((cgroup + "/cgroup.kill").c_str(), W_OK) != 0) {
    ::rmdir(cgroup.c_str());
    return std::nullopt;
  }
  return cgroup;
}

bool move_into_cgroup(const std::string& cgroup, pid_t pid) {
  return write_text(cgroup + "/cgroup.procs", std::to_string(pid));
}

namespace {

// A root zib may move this process, or its parent (the runner, or the keeper of its pid namespace),
// into the run's cgroup or one inside it: each leaves for the cgroup above the run's before it is
// frozen, killed or removed.
void move_suite_out_of(const std::string& cgroup) {
  const std::string above = cgroup.substr(0, cgroup.rfind('/'));
  for (const pid_t pid : {::getpid(), ::getppid()}) {
    const std::optional<std::string> folder = own_cgroup_folder(std::to_string(pid));
    if (folder && (*folder == cgroup || folder->starts_with(cgroup + "/"))) {
      write_text(above + "/cgroup.procs", std::to_string(pid));
    }
  }
}

}  // namespace

void freeze_cgroup(const std::string& cgroup) {
  move_suite_out_of(cgroup);
  write_text(cgroup + "/cgroup.freeze", "1");
}

void kill_cgroup(const std::string& cgroup) {
  move_suite_out_of(cgroup);
  write_text(cgroup + "/cgroup.kill", "1");
}

bool remove_cgroup(const std::string& cgroup) {
  if (::rmdir(cgroup.c_str()) == 0) return true;
  // A zib that moved this process (or its parent) in, and left nothing to freeze or kill, would
  // keep the cgroup for good.
  move_suite_out_of(cgroup);
  if (::rmdir(cgroup.c_str()) == 0) return true;
  // The cgroups a process made inside it go first, deepest first, without recursion: a cgroup goes
  // only once it holds neither a process nor a cgroup.
  std::vector<std::string> found{cgroup};
  for (std::size_t next = 0; next < found.size(); ++next) {
    DIR* directory = ::opendir(found[next].c_str());
    if (directory == nullptr) continue;
    while (const dirent* entry = ::readdir(directory)) {
      const std::string_view name = entry->d_name;
      if (entry->d_type == DT_DIR && name != "." && name != "..") {
        found.push_back(found[next] + "/" + std::string(name));
      }
    }
    ::closedir(directory);
  }
  bool removed = true;
  for (std::size_t deepest = found.size(); deepest-- > 0;) {
    removed = ::rmdir(found[deepest].c_str()) == 0;
  }
  return removed;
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

bool pipe_tells_unread_at_write_end() { return true; }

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

std::optional<std::vector<Extent>> data_extents(int fd, off_t size) {
  std::vector<Extent> extents;
  for (off_t at = 0; at < size;) {
    const off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // only a hole is left
    if (data < 0) return std::nullopt;
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) return std::nullopt;
    hole = std::min(hole, size);
    if (hole <= data) break;
    extents.push_back({data, hole});
    at = hole;
  }
  return extents;
}

}  // namespace platform::posix::fast
