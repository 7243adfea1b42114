// Calls that only some systems have. fast_paths_linux.cpp implements them for Linux,
// fast_paths_portable.cpp answers "not here" for every other POSIX system, and the callers fall
// back to a portable form. The build picks one of the two files.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::posix::fast {

// Makes this process the reaper of every orphan among its descendants, so that a process that
// detaches (setsid, double fork) still ends up as a child it can kill. False where unsupported.
bool become_child_subreaper();

// The process ids of this process's descendants that are alive (zombies left out), parents before
// their children; nothing where they cannot be listed. A snapshot: processes come and go meanwhile.
std::optional<std::vector<pid_t>> descendants_of_this_process();

// A descendant of this process: its id, its parent's and its state letter ('Z' for a zombie).
struct Descendant {
  pid_t pid;
  pid_t parent;
  char state;
};
// This process's descendants, zombies included, that lie under none of `excluded` (whose
// subtrees are left out), parents before their children; nothing where they cannot be listed.
std::optional<std::vector<Descendant>> descendants_outside(const std::vector<pid_t>& excluded);

// The process that traces `pid`, or nothing (none, or the system does not tell).
std::optional<pid_t> tracer_of(pid_t pid);

// The start of the names of the run cgroups that the process `pid` makes, which is in this
// process's pid namespace: "<namespace>-<pid>-", since the same pid may be another namespace's.
std::string run_cgroup_key(pid_t pid);
// Kills what is left in the run cgroups whose names start with `key` under this process's cgroup
// (those a process now gone made), adding the processes it found there to `ended`, and removes
// them; returns those that would not go. Nothing where unsupported.
std::vector<std::string> end_run_cgroups_of(const std::string& key, std::vector<pid_t>& ended);

// Writes `text` to the file at `path` (a file of the kernel's: a cgroup's, a namespace's map);
// false where it cannot.
bool write_text(const std::string& path, std::string_view text);

// A live process as the /proc open at `proc` tells it, "<pid> (<program>) <state>" with the state's
// letter and name ("S (sleeping)"); nothing for one gone, a zombie or a dead one, or where the
// system does not tell.
std::optional<std::string> living_process_at(int proc, pid_t pid);

// How many processors this process may run on (its affinity: `taskset`, a CI job's cpuset), or
// nothing where the system does not tell.
std::optional<unsigned> usable_processors();

// The pid namespace of the process `pid` (its inode number), or "" where the system does not tell.
std::string pid_namespace_of(pid_t pid);
// The ids of the children of `pid`, as /proc tells them ("12 13 "), or "".
std::string children_of(pid_t pid);

// The name of the program a process runs, or "" where the system does not tell.
std::string program_name(pid_t pid);

// The state of a process, letter and name ("D (disk sleep)"), or "" where the system does not tell.
std::string process_state(pid_t pid);

// A cgroup v2 of a run's own, made under this process's cgroup: its folder, or nothing where the
// system has none with cgroup.kill (Linux 5.14) or this process may not make one (it may as root,
// or in a subtree delegated to its user). The first call also removes the empty ones that
// processes killed outright left.
std::optional<std::string> make_run_cgroup();
// Moves a process into the cgroup; false where that is refused.
bool move_into_cgroup(const std::string& cgroup, pid_t pid);
// Freezes every process in the cgroup: none of them runs, and so none forks, until it is killed.
void freeze_cgroup(const std::string& cgroup);
// Kills every process in the cgroup at once (cgroup.kill); nothing can fork its way out of it.
void kill_cgroup(const std::string& cgroup);
// Removes the cgroup, which the kernel allows only once no process is left in it.
bool remove_cgroup(const std::string& cgroup);

// pipe2 with O_CLOEXEC: both ends close-on-exec atomically. False where unsupported (errno is
// left alone then); otherwise the result of the call.
std::optional<int> cloexec_pipe(int fds[2]);

// Adds "close every descriptor from `lowest` up" to the spawn's file actions. False where
// unsupported.
bool add_close_from(posix_spawn_file_actions_t* actions, int lowest);

// Asks for a pipe buffer of `bytes`, as far as the system allows, so that a writer of large
// output is woken less often. Nothing happens where unsupported.
void widen_pipe(int fd, int bytes);

// Whether FIONREAD on a pipe's write end tells the bytes no reader has taken yet (Linux: both ends
// share the pipe). Where it does not, only a descriptor of the read end can tell.
bool pipe_tells_unread_at_write_end();

// Makes this process not dumpable (PR_SET_DUMPABLE), so that another of its user's may not trace
// it nor open its /proc entries that a tracer could. Nothing where unsupported.
void make_undumpable();

// The running executable's path, read from the system where it tells.
std::optional<std::string> executable_path();

// Grows an anonymous mapping in place or by moving it, without copying. Nothing where unsupported.
std::optional<void*> remap(void* data, std::size_t size, std::size_t new_size);

// Whether the entry `name` of the open directory `parent` is where a file system is mounted,
// bind mounts of the same file system included. Nothing where the system cannot tell; then a
// change of device is the only sign.
std::optional<bool> is_mount_root(int parent, const char* name);

// A stretch of a file that holds data: [start, end).
struct Extent {
  off_t start;
  off_t end;
};

// Where the data of the open regular file `fd`, of `size` bytes, lies, holes left out (SEEK_DATA,
// SEEK_HOLE). Nothing where the system cannot tell.
std::optional<std::vector<Extent>> data_extents(int fd, off_t size);

// Brings [data, data + size) of an anonymous mapping into memory in one call, and asks for huge
// pages on large mappings. False where unsupported: the caller touches the pages itself.
bool populate(void* data, std::size_t size);
void advise_huge_pages(void* data, std::size_t size);

}  // namespace platform::posix::fast
