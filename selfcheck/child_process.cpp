#include "child_process.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "frame/reproduction.h"
#include "platform/command.h"
#include "platform/path_text.h"
#include "platform/words.h"

namespace checks {

namespace fs = std::filesystem;

EnvEdits with(EnvEdits base, const EnvEdits& changes) {
  for (const auto& [name, value] : changes) base[name] = value;
  return base;
}

namespace {

// CTest takes a check for skipped when its output holds GoogleTest's skip marker anywhere
// (gtest_discover_tests' pattern, which a check cannot take back), so a failing check that shows
// a program's output holding that marker, the suite's when it skipped a test, would pass for
// skipped. What the programs print is kept for the checks with the marker's letters lowered.
std::string with_skip_markers_lowered(std::string text) {
  static constexpr std::string_view kMarker = "[  SKIPPED ]";
  static constexpr std::string_view kLowered = "[  skipped ]";
  for (std::size_t at = text.find(kMarker); at != std::string::npos;
       at = text.find(kMarker, at + kMarker.size())) {
    text.replace(at, kMarker.size(), kLowered);
  }
  return text;
}

}  // namespace

Finished run_program(const std::vector<std::string>& argv, const EnvEdits& edits,
                     std::string_view input) {
  platform::Command command(argv.front());
  for (std::size_t i = 1; i < argv.size(); ++i) command.arg(argv[i]);
  for (const auto& [name, value] : edits) {
    if (value) {
      command.set_env(name, *value);
    } else {
      command.remove_env(name);
    }
  }
  const platform::RunResult result = platform::run(command, input);
  if (result.end != platform::RunEnd::exited) {
    throw std::runtime_error(argv.front() + " did not run to its end (" +
                             std::string(platform::run_end_name(result.end)) + ", " +
                             result.error.message() + ")");
  }
  const platform::ExitStatus status = result.status.value();
  const bool signalled = status.crashed();
  return {result.pid,
          signalled ? 128 + status.code : status.code,
          signalled ? status.code : 0,
          result.stragglers,
          with_skip_markers_lowered(std::string(result.out.bytes())),
          with_skip_markers_lowered(std::string(result.err.bytes()))};
}

fs::path fakes_dir() { return platform::path_from_utf8(FAKES_DIR); }

fs::path fake(std::string_view name) {
  return fakes_dir() / platform::path_from_utf8(std::string(name) + FAKE_SUFFIX);
}

std::vector<std::string> emulator() {
  std::vector<std::string> words;
  std::istringstream emulator_words(CHECKS_EMULATOR);
  for (std::string word; emulator_words >> word;) words.push_back(word);
  return words;
}

std::string emulator_runner() { return CHECKS_EMULATOR; }

std::string shell_command(const std::vector<std::string>& words) {
  std::vector<std::string> quoted;
  quoted.reserve(words.size());
  for (const std::string& word : words) quoted.push_back(frame::shell_word(word));
  return platform::joined(quoted);
}

std::vector<std::string> target_command(const fs::path& program) {
  std::vector<std::string> words = emulator();
  words.push_back(platform::utf8_of(program));
  return words;
}

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + platform::utf8_of(path));
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file.flush()) throw std::runtime_error("cannot write " + platform::utf8_of(path));
}

}  // namespace checks
