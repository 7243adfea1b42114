// What the checks need to run a program and look at what it did: a scratch folder that goes away,
// and a run through the platform layer that captures both output streams.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/run.h"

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

struct Finished {
  long pid;
  int exit_code;   // 128 + the signal's number when a signal ended it
  int signal;      // the signal that ended it, or 0
  int stragglers;  // processes it left behind, which the run had to kill
  std::string out;
  std::string err;
};

// Runs argv[0] with this process's environment and `edits`, and `input` on stdin, and waits for
// it. A run that cannot start or does not end by the program's exit throws std::runtime_error.
Finished run_program(const std::vector<std::string>& argv, const EnvEdits& edits = {},
                     std::string_view input = {});

// The build's emulator (qemu for a cross build), as words; none for a native build.
std::vector<std::string> emulator();
// The emulator's words joined by single spaces, as a runner variable carries them.
std::string emulator_runner();
// The command line that runs `program`, built for the target, here: through the emulator if any.
std::vector<std::string> target_command(const std::filesystem::path& program);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace checks
