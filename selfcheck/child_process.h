// What the checks need to run a program and look at what it did: a scratch folder that goes away,
// and a run through the platform layer that captures both output streams.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/run.h"
#include "platform/temp_home.h"

// How GoogleTest shows the layer's values in a failed check: by their names, not their numbers.
namespace platform {
inline void PrintTo(RunEnd end, std::ostream* os) { *os << run_end_name(end); }
inline void PrintTo(OutputStream stream, std::ostream* os) { *os << stream_name(stream); }
}  // namespace platform

// Whether the platform layer was built without the Linux fast paths (the posix build), where the
// promises that stand on them do not hold.
#ifdef PLATFORM_PORTABLE_POSIX
constexpr bool kPortableBuild = true;
#else
constexpr bool kPortableBuild = false;
#endif

namespace checks {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// The variable that names the temporary directory: TMPDIR on POSIX; TMP on Windows, whose
// GetTempPath reads it first.
constexpr const char* kTemporaryDirectoryVariable = kWindows ? "TMP" : "TMPDIR";

// A file name beyond ASCII, as UTF-8: a Latin letter (one the ANSI code pages hold), a space, a
// letter of the Basic Multilingual Plane that none holds, and one beyond it (a surrogate pair in
// UTF-16). It is "wörk dir ☃ 𝄞".
constexpr std::string_view kNameBeyondAscii = "w\xC3\xB6rk dir \xE2\x98\x83 \xF0\x9D\x84\x9E";

// A fresh folder under the system's temporary directory, removed with its contents on destruction,
// or by the first ScratchDir of a later check program when this one was killed before it could.
class ScratchDir {
 public:
  ScratchDir() : home_(swept_prefix()) {}

  [[nodiscard]] const std::filesystem::path& path() const { return home_.path(); }

 private:
  // The prefix of the folders, once the abandoned ones have been removed (their locks tell those
  // of check programs still running, which are left alone).
  static const std::string& swept_prefix() {
    static const std::string prefix = [] {
      std::string name = "suite-check-";
      platform::sweep_abandoned_homes(name);
      return name;
    }();
    return prefix;
  }

  platform::TempHome home_;
};

// A lock on a temporary home's lock file, held as its living owner holds it.
class HeldLock {
 public:
  explicit HeldLock(const std::filesystem::path& path);
  ~HeldLock();
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  [[nodiscard]] void* handle() const;  // Windows only

  std::intptr_t lock_;  // a descriptor on POSIX, a handle on Windows
};

// How the system refuses to start a file that is no program: its description of the error.
std::string not_a_program_message();

// Makes `link` a symbolic link to the folder `target`; false where the system makes none (wine
// answers success and makes nothing).
bool make_directory_link(const std::filesystem::path& target, const std::filesystem::path& link);

// Whether the process is gone: ended and, on POSIX, waiting for nothing but its parent to reap it.
bool process_is_gone(long pid);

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
// GoogleTest's skip marker in its output reads "[  skipped ]", so that CTest takes no check that
// shows it for skipped.
Finished run_program(const std::vector<std::string>& argv, const EnvEdits& edits = {},
                     std::string_view input = {});

// The folder of the fake tools, and the fake of that name in it: a script on POSIX, a copy of the
// one fake program on Windows.
std::filesystem::path fakes_dir();
std::filesystem::path fake(std::string_view name);

// The build's emulator (qemu for a cross build), as words; none for a native build.
std::vector<std::string> emulator();
// The emulator's words joined by single spaces, as a runner variable carries them.
std::string emulator_runner();
// The command line that runs `program`, built for the target, here: through the emulator if any.
std::vector<std::string> target_command(const std::filesystem::path& program);

// `words` as one POSIX shell command line, each word quoted as the frame's reproduce line quotes
// it, so that a path with a space or a quote (a clone in "/home/me/my work") stays one word.
std::string shell_command(const std::vector<std::string>& words);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace checks
