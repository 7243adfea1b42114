// Calls that only some systems have. fast_paths_linux.cpp implements them for Linux,
// fast_paths_portable.cpp answers "not here" for every other POSIX system, and the callers fall
// back to a portable form. The build picks one of the two files.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace platform::posix::fast {

// Makes this process the reaper of every orphan among its descendants, so that a process that
// detaches (setsid, double fork) still ends up as a child it can kill. False where unsupported.
bool become_child_subreaper();

// The process ids of this process's children, or nothing where they cannot be listed.
std::optional<std::vector<pid_t>> children_of_this_process();

// pipe2 with O_CLOEXEC: both ends close-on-exec atomically. False where unsupported (errno is
// left alone then); otherwise the result of the call.
std::optional<int> cloexec_pipe(int fds[2]);

// Adds "close every descriptor from `lowest` up" to the spawn's file actions. False where
// unsupported.
bool add_close_from(posix_spawn_file_actions_t* actions, int lowest);

// Asks for a pipe buffer of `bytes`, as far as the system allows, so that a writer of large
// output is woken less often. Nothing happens where unsupported.
void widen_pipe(int fd, int bytes);

// The running executable's path, read from the system where it tells.
std::optional<std::string> executable_path();

// Grows an anonymous mapping in place or by moving it, without copying. Nothing where unsupported.
std::optional<void*> remap(void* data, std::size_t size, std::size_t new_size);

// Whether the entry `name` of the open directory `parent` is where a file system is mounted,
// bind mounts of the same file system included. Nothing where the system cannot tell; then a
// change of device is the only sign.
std::optional<bool> is_mount_root(int parent, const char* name);

// Brings [data, data + size) of an anonymous mapping into memory in one call, and asks for huge
// pages on large mappings. False where unsupported: the caller touches the pages itself.
bool populate(void* data, std::size_t size);
void advise_huge_pages(void* data, std::size_t size);

}  // namespace platform::posix::fast
