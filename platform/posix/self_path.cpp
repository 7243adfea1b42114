#include "platform/self_path.h"

#include <unistd.h>

#include <string>
#include <string_view>
#include <system_error>

#include "fast_paths.h"
#include "platform/environment.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

std::string remembered_argv0;

bool is_executable_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// argv[0] as the shell resolved it: a path when it holds a slash, else a name found on PATH.
std::optional<fs::path> path_from_argv0() {
  if (remembered_argv0.empty()) return std::nullopt;
  std::error_code error;
  if (remembered_argv0.find('/') != std::string::npos) {
    fs::path path = fs::canonical(remembered_argv0, error);
    if (error || !is_executable_file(path)) return std::nullopt;
    return path;
  }
  const std::string search = get_env("PATH").value_or("");
  for (std::size_t start = 0; start <= search.size();) {
    std::size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    const std::string_view folder = std::string_view(search).substr(start, end - start);
    // An empty entry means the working directory: a program found there was started from there.
    const fs::path candidate = fs::path(folder.empty() ? "." : folder) / remembered_argv0;
    if (is_executable_file(candidate)) {
      fs::path path = fs::canonical(candidate, error);
      if (!error) return path;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

void remember_argv0(const char* argv0) { remembered_argv0 = argv0 == nullptr ? "" : argv0; }

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::optional<fs::path> executable_path() {
  if (std::optional<std::string> path = posix::fast::executable_path()) return fs::path(*path);
  return path_from_argv0();
}

void refuse_tracing() { posix::fast::make_undumpable(); }

long process_id() { return static_cast<long>(::getpid()); }

const char* executable_suffix() { return ""; }

}  // namespace platform
