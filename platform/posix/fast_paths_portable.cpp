// Every other POSIX system: none of the calls of fast_paths.h, so the callers' portable forms run.

#include "fast_paths.h"

namespace platform::posix::fast {

bool become_child_subreaper() { return false; }
std::optional<std::vector<pid_t>> descendants_of_this_process() { return std::nullopt; }
std::optional<std::vector<Descendant>> descendants_outside(const std::vector<pid_t>& /*excluded*/) {
  return std::nullopt;
}
std::optional<pid_t> tracer_of(pid_t /*pid*/) { return std::nullopt; }
std::string run_cgroup_key(pid_t /*pid*/) { return {}; }
std::vector<std::string> end_run_cgroups_of(const std::string& /*key*/,
                                            std::vector<pid_t>& /*ended*/) {
  return {};
}
bool write_text(const std::string& /*path*/, std::string_view /*text*/) { return false; }
std::optional<std::string> living_process_at(int /*proc*/, pid_t /*pid*/) { return std::nullopt; }
std::optional<unsigned> usable_processors() { return std::nullopt; }
std::string pid_namespace_of(pid_t /*pid*/) { return {}; }
std::string children_of(pid_t /*pid*/) { return {}; }
std::string program_name(pid_t /*pid*/) { return {}; }
std::string process_state(pid_t /*pid*/) { return {}; }
std::optional<std::string> make_run_cgroup() { return std::nullopt; }
bool move_into_cgroup(const std::string& /*cgroup*/, pid_t /*pid*/) { return false; }
void freeze_cgroup(const std::string& /*cgroup*/) {}
void kill_cgroup(const std::string& /*cgroup*/) {}
bool remove_cgroup(const std::string& /*cgroup*/) { return false; }
std::optional<int> cloexec_pipe(int* /*fds*/) { return std::nullopt; }
bool add_close_from(posix_spawn_file_actions_t* /*actions*/, int /*lowest*/) { return false; }
void widen_pipe(int /*fd*/, int /*bytes*/) {}
bool pipe_tells_unread_at_write_end() { return false; }
void make_undumpable() {}
std::optional<std::string> executable_path() { return std::nullopt; }
std::optional<void*> remap(void* /*data*/, std::size_t /*size*/, std::size_t /*new_size*/) {
  return std::nullopt;
}
std::optional<bool> is_mount_root(int /*parent*/, const char* /*name*/) { return std::nullopt; }
std::optional<std::vector<Extent>> data_extents(int /*fd*/, off_t /*size*/) { return std::nullopt; }
bool populate(void* /*data*/, std::size_t /*size*/) { return false; }
void advise_huge_pages(void* /*data*/, std::size_t /*size*/) {}

}  // namespace platform::posix::fast
