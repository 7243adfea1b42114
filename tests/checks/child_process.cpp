/*
 * Runs a program to its end and hands back its exit code and both output streams, using files in a
 * scratch folder as the child's standard streams. With files in place of pipes, the parent can
 * simply wait: a child that writes a lot never blocks on a full pipe. The environment is passed in
 * as ready "NAME=value" entries, which environment_with builds from this process's own variables
 * and a set of edits. Failures surface as exceptions.
 */
#include "child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace checks {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_os_error(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// The pointers refer into `strings`, which must outlive them unchanged; the closing null is the
// end mark that posix_spawn expects.
std::vector<char*> as_c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Copying is deleted because two owners would destroy the same actions object twice.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  void open(int fd, const fs::path& path, int flags) {
    // The posix_spawn family returns its error number, so errno is not consulted here. Mode 0600
    // matters only when O_CREAT makes the file.
    const int error = posix_spawn_file_actions_addopen(&actions_, fd, path.c_str(), flags, 0600);
    if (error != 0) throw_os_error(error, "posix_spawn_file_actions_addopen");
  }
  [[nodiscard]] const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

}  // namespace

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "suite-check-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` holds the real folder name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw_os_error(errno, "mkdtemp " + pattern);
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // A destructor must not throw, so a failed removal is dropped.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

EnvEdits with(EnvEdits base, const EnvEdits& changes) {
  for (const auto& [name, value] : changes) base[name] = value;
  return base;
}

std::vector<std::string> environment_with(const EnvEdits& edits) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable(*entry);
    // Edited names are left out here whatever their edit, so a nullopt edit removes the variable
    // and a set one appears once.
    if (!edits.contains(variable.substr(0, variable.find('=')))) entries.push_back(variable);
  }
  for (const auto& [name, value] : edits) {
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

// `argv` must not be empty, and its first word must be a path, since posix_spawn does not search
// PATH.
Finished run_program(const std::vector<std::string>& argv,
                     const std::vector<std::string>& environment, std::string_view input) {
  const ScratchDir streams;
  write_file(streams.path() / "stdin", input);
  FileActions actions;
  actions.open(STDIN_FILENO, streams.path() / "stdin", O_RDONLY);
  actions.open(STDOUT_FILENO, streams.path() / "stdout", O_WRONLY | O_CREAT | O_TRUNC);
  actions.open(STDERR_FILENO, streams.path() / "stderr", O_WRONLY | O_CREAT | O_TRUNC);
  actions.open(9, "/dev/null", O_RDONLY);  // not close-on-exec: a descriptor to leak, if it would

  std::vector<std::string> arguments = argv;
  std::vector<std::string> variables = environment;
  pid_t pid = 0;
  const int error = posix_spawn(&pid, arguments.front().c_str(), actions.get(), nullptr,
                                as_c_strings(arguments).data(), as_c_strings(variables).data());
  if (error != 0) throw_os_error(error, "posix_spawn " + arguments.front());
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw_os_error(errno, "waitpid");
  }
  // A child ended by signal 9 gives 128 + 9 = 137.
  const int exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return {pid, exit_code, read_file(streams.path() / "stdout"),
          read_file(streams.path() / "stderr")};
}

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing here exposes a write error that the stream's destructor would swallow.
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace checks
