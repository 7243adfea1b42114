// What the checks need to run a program and look at what it did: a scratch folder that goes away,
// and a run that captures both output streams through files (no pipes, so nothing to deadlock).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace checks {

// A fresh folder under the system's temporary directory, removed with its contents on destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Edits to this process's environment: a value sets the variable, nullopt removes it.
using EnvEdits = std::map<std::string, std::optional<std::string>>;

// `base` with `changes` applied over it: a name in both takes the change.
EnvEdits with(EnvEdits base, const EnvEdits& changes);

std::vector<std::string> environment_with(const EnvEdits& edits);

struct Finished {
  pid_t pid;
  int exit_code;  // 128 + the signal's number when a signal ended it
  std::string out;
  std::string err;
};

// Runs argv[0] (no PATH search) with `environment` and `input` on stdin, and waits for it. The
// program also inherits an extra open descriptor, 9, that it must not hand on to its own children.
Finished run_program(const std::vector<std::string>& argv,
                     const std::vector<std::string>& environment, std::string_view input = {});

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace checks
