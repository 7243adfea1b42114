// Integration suite for the auto-pick feature of `zib plugin-session-start`, the SessionStart hook
// that the agent host runs when a session starts or is cleared.
//
// Every test runs the built zib as a child process in a sealed temporary home, feeds it one JSON
// event on standard input and checks what it prints. A broken expectation ends the test at once
// with a message that names it; whatever the test set up is torn down on every path.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------------------------

// A place in this file, for reporting. Built on the compiler builtins behind std::source_location,
// whose libstdc++ header the machine's clang tooling cannot parse.
struct SourcePlace {
  const char* file;
  int line;

  static constexpr SourcePlace here(const char* file = __builtin_FILE(),
                                    int line = __builtin_LINE()) {
    return {file, line};
  }
};

// A failed check, carried from wherever it was found to the edge of the test that reports it.
struct TestFailure {
  std::string message;
  SourcePlace where;
};

// Ends the current test with `message`, reported at the caller's file and line.
[[noreturn]] void fail(std::string message, SourcePlace where = SourcePlace::here()) {
  throw TestFailure{std::move(message), where};
}

std::string describe_os_error(int error) { return std::generic_category().message(error); }

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

std::optional<std::string> read_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// ---------------------------------------------------------------------------------------------
// Isolation: the lock, the temporary home and the QEL_HOME override every test stands in
// ---------------------------------------------------------------------------------------------

// Tests edit the process environment, so they hold this lock from first step to last and run one
// at a time whatever the harness does. A test that fails while holding it marks it poisoned; the
// mark is kept for the record and never stops a later test.
class EnvLock {
 public:
  void acquire() { mutex_.lock(); }

  void release(bool failing) {
    if (failing) poisoned_ = true;
    mutex_.unlock();
  }

  [[nodiscard]] bool poisoned() const { return poisoned_; }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
};

constinit EnvLock env_lock;

class EnvLockGuard {
 public:
  EnvLockGuard() : exceptions_at_entry_(std::uncaught_exceptions()) { env_lock.acquire(); }
  ~EnvLockGuard() { env_lock.release(test_is_failing()); }
  EnvLockGuard(const EnvLockGuard&) = delete;
  EnvLockGuard& operator=(const EnvLockGuard&) = delete;

 private:
  [[nodiscard]] bool test_is_failing() const {
    return std::uncaught_exceptions() > exceptions_at_entry_ || testing::Test::HasFailure();
  }

  int exceptions_at_entry_;
};

// A fresh directory under the system's temporary directory (TMPDIR honoured), mode 0700, removed
// with everything in it when the test ends. Removal never follows a symbolic link out of the home,
// and a failed removal does not change the test's verdict.
class TempHome {
 public:
  TempHome() : path_(make_unique_directory()) {}
  ~TempHome() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  static fs::path make_unique_directory() {
    std::error_code error;
    const fs::path parent = fs::temp_directory_path(error);
    if (error) {
      fail("failed to find the temporary directory (TMPDIR=" + read_env("TMPDIR").value_or("") +
           "): " + error.message());
    }
    std::string pattern = (parent / "auto-pick-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      fail("failed to create a temporary home in " + parent.string() + ": " +
           describe_os_error(errno));
    }
    return pattern;
  }

  fs::path path_;
};

void set_env_or_fail(const char* name, const std::string& value) {
  if (::setenv(name, value.c_str(), 1) != 0) {
    fail(std::string("failed to set ") + name + " to " + value + ": " + describe_os_error(errno));
  }
}

// Points QEL_HOME of the suite's own process at the temporary home for as long as it lives, then
// puts back the previous value byte for byte, or removes the variable if it had none.
class HomeOverride {
 public:
  explicit HomeOverride(const fs::path& home) : previous_(read_env("QEL_HOME")) {
    set_env_or_fail("QEL_HOME", home.string());
  }
  ~HomeOverride() {
    // Restoring a value that was in the environment already, under a fixed valid name, cannot be
    // refused; there is nothing useful to do from a destructor if it were.
    if (previous_) {
      ::setenv("QEL_HOME", previous_->c_str(), 1);
    } else {
      ::unsetenv("QEL_HOME");
    }
  }
  HomeOverride(const HomeOverride&) = delete;
  HomeOverride& operator=(const HomeOverride&) = delete;

 private:
  std::optional<std::string> previous_;
};

// What every test stands in. Members are set up in declaration order and torn down in reverse, so
// QEL_HOME is restored and the home removed before the lock is released, on success and failure.
class TestIsolation {
 public:
  [[nodiscard]] const fs::path& home() const { return home_.path(); }

 private:
  EnvLockGuard lock_;
  TempHome home_;
  HomeOverride override_{home_.path()};
};

// ---------------------------------------------------------------------------------------------
// The tool under test: markers, payloads, locating and running zib
// ---------------------------------------------------------------------------------------------

constexpr std::string_view kEnvelopeMarker = "hookSpecificOutput";
constexpr std::string_view kSessionStartMarker = R"("hookEventName":"SessionStart")";
constexpr std::string_view kAutoPickTag = "<qel-live-auto-pick>";
constexpr std::string_view kAutoPickTagName = "qel-live-auto-pick";
constexpr std::string_view kAutoPickMention = "auto-pick";

constexpr std::string_view kSessionId = "00000000-0000-4000-8000-000000000000";
constexpr std::string_view kStartupPayload =
    R"({"source":"startup","session_id":"00000000-0000-4000-8000-000000000000"})";
constexpr std::string_view kWrapperPayload =
    R"({"source":"startup","agent_type":"mireth","session_id":"00000000-0000-4000-8000-000000000000"})";
static_assert(kStartupPayload.size() == 72 && kWrapperPayload.size() == 94);

std::string clear_payload(std::string_view session_id) {
  return std::string(R"({"source":"clear","session_id":")") + std::string(session_id) + R"("})";
}

constexpr const char* kToolPathVariable = "TEST_BIN_EXE_zib";
constexpr std::string_view kPerBinaryPrefix = "TEST_BIN_EXE_";

std::vector<std::string> exported_binary_names() {
  std::vector<std::string> names;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    if (!variable.starts_with(kPerBinaryPrefix)) continue;
    const std::string_view name = variable.substr(0, variable.find('='));
    names.emplace_back(name.substr(kPerBinaryPrefix.size()));
  }
  return names;
}

std::string exported_binaries_help() {
  const std::vector<std::string> names = exported_binary_names();
  if (names.empty()) {
    return "help: TEST_BIN_EXE_<name> variables are only available to integration tests run by the "
           "build (ctest)";
  }
  std::string help = "help: the build exported TEST_BIN_EXE_<name> for these binaries:";
  for (const std::string& name : names) help += " " + name;
  return help;
}

// The build's output folder: where the suite itself lives, or its parent when that is "deps".
fs::path build_output_directory() {
  std::error_code error;
  fs::path directory = fs::read_symlink("/proc/self/exe", error).parent_path();
  if (directory.filename() == "deps") directory = directory.parent_path();
  return directory;
}

// Finds the zib to run: the path the build exported, or else the zib beside the suite.
fs::path locate_zib() {
  fs::path candidate;
  if (const std::optional<std::string> exported = read_env(kToolPathVariable)) {
    candidate = *exported;
  } else {
    candidate = build_output_directory() / "zib";
    std::error_code error;
    if (!fs::exists(candidate, error)) {
      fail(std::string(kToolPathVariable) + " is unset and there is no zib at " +
           candidate.string() + "\n" + exported_binaries_help());
    }
  }
  std::error_code error;
  if (!fs::is_regular_file(candidate, error)) {
    fail("zib binary must be built: no regular file at " + candidate.string());
  }
  return fs::absolute(candidate, error);
}

// The variable through which the build names a runner (an emulator, valgrind) for its target, e.g.
// TEST_TARGET_X86_64_LINUX_GNU_RUNNER for x86_64-linux-gnu.
std::string runner_variable() {
  std::string name = "TEST_TARGET_";
  for (const char c : std::string_view(SUITE_TARGET_TRIPLE)) {
    const bool alphanumeric =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    name += alphanumeric ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : '_';
  }
  return name + "_RUNNER";
}

std::vector<std::string> split_at_spaces(std::string_view words) {
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const std::size_t space = words.find(' ', start);
    parts.emplace_back(words.substr(start, space - start));
    if (space == std::string_view::npos) return parts;
    start = space + 1;
  }
}

// A command that has not been started: its argument vector and the edits it makes to the suite's
// environment. A later edit of a name replaces every earlier edit of it.
class Command {
 public:
  explicit Command(std::vector<std::string> argv) : argv_(std::move(argv)) {}

  Command& arg(std::string value) {
    argv_.push_back(std::move(value));
    return *this;
  }
  Command& set_env(const std::string& name, std::string value) {
    env_edits_[name] = std::move(value);
    return *this;
  }
  Command& remove_env(const std::string& name) {
    env_edits_[name] = std::nullopt;
    return *this;
  }

  [[nodiscard]] const std::vector<std::string>& argv() const { return argv_; }

  // The suite's environment as it is now, with the edits applied.
  [[nodiscard]] std::vector<std::string> environment() const {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view variable(*entry);
      if (!env_edits_.contains(std::string(variable.substr(0, variable.find('='))))) {
        entries.emplace_back(variable);
      }
    }
    for (const auto& [name, value] : env_edits_) {
      if (value) entries.push_back(name + "=" + *value);
    }
    return entries;
  }

 private:
  std::vector<std::string> argv_;
  std::map<std::string, std::optional<std::string>> env_edits_;
};

// `zib plugin-session-start`, sealed in `home`: every home variable names it, and the variables
// that would change the hook's path are removed.
Command hook_command(const fs::path& home) {
  const fs::path zib = locate_zib();
  std::vector<std::string> argv;
  const std::optional<std::string> runner = read_env(runner_variable().c_str());
  if (runner && !runner->empty()) argv = split_at_spaces(*runner);
  argv.push_back(zib.string());
  Command command(std::move(argv));
  command.arg("plugin-session-start");
  for (const char* name : {"QEL_HOME", "HOME", "USERPROFILE"}) command.set_env(name, home.string());
  for (const char* name : {"ZIB_HANDOFF_CHILD", "QEL_TRAMPOLINE_GUARD", "ZIB_ECHO_COMMUNE",
                           "ZIB_SKIP_RESUME", "CLAUDE_CODE_TEAM_NAME"}) {
    command.remove_env(name);
  }
  return command;
}

// --- Lossy UTF-8 ------------------------------------------------------------------------------

struct Utf8Sequence {
  std::size_t length;  // of the well-formed sequence, or of the maximal ill-formed subpart (>= 1)
  bool well_formed;
};

// Reads the sequence starting at `at`. An ill-formed one is cut at its maximal subpart, the
// Unicode Standard's recommended practice (and WHATWG's), so each such subpart becomes one U+FFFD.
Utf8Sequence next_utf8_sequence(std::string_view bytes, std::size_t at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  if (lead < 0x80) return {1, true};
  std::size_t continuations = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return {1, false};
  }
  for (std::size_t length = 1; length <= continuations; ++length) {
    if (at + length >= bytes.size()) return {length, false};
    const auto byte = static_cast<unsigned char>(bytes[at + length]);
    if (byte < low || byte > high) return {length, false};
    low = 0x80;
    high = 0xBF;
  }
  return {continuations + 1, true};
}

// Skips a run of ASCII, 32 bytes at a time while it lasts: output is nearly all ASCII, and it can
// be large.
std::size_t skip_ascii(std::string_view bytes, std::size_t at) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  constexpr std::size_t kStride = 4 * sizeof(std::uint64_t);
  while (at + kStride <= bytes.size()) {
    std::array<std::uint64_t, 4> words{};
    std::memcpy(words.data(), bytes.data() + at, kStride);
    if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) != 0) break;
    at += kStride;
  }
  while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) < 0x80) ++at;
  return at;
}

// The end of the well-formed UTF-8 that starts at `at`, a sequence boundary: it stops before the
// first ill-formed sequence, or before a last sequence that the bytes so far cut short.
std::size_t end_of_valid_utf8(std::string_view bytes, std::size_t at) {
  for (at = skip_ascii(bytes, at); at < bytes.size(); at = skip_ascii(bytes, at)) {
    const Utf8Sequence sequence = next_utf8_sequence(bytes, at);
    if (!sequence.well_formed) return at;
    at += sequence.length;
  }
  return at;
}

// The lossy reading of `bytes`, or nothing when they are valid UTF-8 and can be read as they are.
// `valid_end` is where their well-formed start is known to end.
std::optional<std::string> repair_utf8(std::string_view bytes, std::size_t valid_end) {
  if (valid_end == bytes.size()) return std::nullopt;
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string text(bytes.substr(0, valid_end));
  for (std::size_t at = valid_end; at < bytes.size();) {
    const Utf8Sequence sequence = next_utf8_sequence(bytes, at);
    if (sequence.well_formed) {
      text.append(bytes.substr(at, sequence.length));
    } else {
      text.append(kReplacement);
    }
    at += sequence.length;
  }
  return text;
}

// --- Processes --------------------------------------------------------------------------------

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool is_open() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Both ends close-on-exec: the child gets its ends only through the dup2 of the spawn actions.
struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

[[noreturn]] void fail_to_run(int error, SourcePlace where = SourcePlace::here()) {
  fail("failed to run zib plugin-session-start: " + describe_os_error(error), where);
}

Pipe make_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) fail_to_run(errno);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

class SpawnFileActions {
 public:
  SpawnFileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;

  void dup_onto(int fd, int target) {
    check(::posix_spawn_file_actions_adddup2(&actions_, fd, target));
  }
  // Whatever else the suite has open, with or without close-on-exec, stays out of the child.
  void close_from(int lowest) {
    check(::posix_spawn_file_actions_addclosefrom_np(&actions_, lowest));
  }
  [[nodiscard]] const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  static void check(int error) {
    if (error != 0) fail_to_run(error);
  }
  posix_spawn_file_actions_t actions_{};
};

// The child starts with an empty signal mask and every signal at its default disposition, whatever
// the suite (or its harness) blocks or ignores: SIGPIPE above all.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    ::posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes_, &none);
    ::posix_spawnattr_setsigdefault(&attributes_, &all);
    ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  [[nodiscard]] const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
};

std::vector<char*> as_c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A started child. One that is dropped before it was waited for (a failure in between) is killed
// and reaped, so no test leaves a process behind.
class ChildProcess {
 public:
  ChildProcess(const Command& command, const SpawnFileActions& actions) {
    std::vector<std::string> argv = command.argv();
    std::vector<std::string> environment = command.environment();
    const SpawnAttributes attributes;
    const int error = ::posix_spawnp(&pid_, argv.front().c_str(), actions.get(), attributes.get(),
                                     as_c_strings(argv).data(), as_c_strings(environment).data());
    if (error != 0) {
      // Name the program: with a runner configured it is not zib that failed to start.
      fail("failed to run zib plugin-session-start: " + argv.front() + ": " +
           describe_os_error(error));
    }
  }
  ~ChildProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int ignored = 0;
    while (::waitpid(pid_, &ignored, 0) < 0 && errno == EINTR) {
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits for the child to exit, with no time limit, and returns its wait status.
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) fail_to_run(errno);
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

// Memory for one captured stream: an anonymous mapping that grows by remapping, never by copying,
// and asks for transparent huge pages once it is large. Pages are touched here, a little ahead of
// the reads: a page fault taken inside read() would hold the pipe's lock while the kernel clears
// the page, and stall the writing child for that long. Each read is checked for valid UTF-8 as it
// arrives, while it is still in the cache.
class CaptureBuffer {
 public:
  CaptureBuffer() = default;
  CaptureBuffer(CaptureBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        touched_(std::exchange(other.touched_, 0)),
        capacity_(std::exchange(other.capacity_, 0)),
        valid_utf8_end_(std::exchange(other.valid_utf8_end_, 0)) {}
  CaptureBuffer& operator=(CaptureBuffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(touched_, other.touched_);
    std::swap(capacity_, other.capacity_);
    std::swap(valid_utf8_end_, other.valid_utf8_end_);
    return *this;
  }
  ~CaptureBuffer() {
    if (data_ != nullptr) ::munmap(data_, capacity_);
  }
  CaptureBuffer(const CaptureBuffer&) = delete;
  CaptureBuffer& operator=(const CaptureBuffer&) = delete;

  // Room to read into, already in memory; grown first when full.
  [[nodiscard]] std::span<char> spare() {
    if (size_ == capacity_) grow();
    if (size_ == touched_) touch_ahead();
    return {data_ + size_, touched_ - size_};
  }
  void commit(std::size_t count) {
    size_ += count;
    valid_utf8_end_ = end_of_valid_utf8(view(), valid_utf8_end_);
  }
  void clear() { size_ = valid_utf8_end_ = 0; }
  [[nodiscard]] std::string_view view() const { return {data_, size_}; }
  // Where the well-formed UTF-8 at the start of the capture ends.
  [[nodiscard]] std::size_t valid_utf8_end() const { return valid_utf8_end_; }

 private:
  static constexpr std::size_t kInitialCapacity = std::size_t{1} << 16;
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;
  static constexpr std::size_t kPage = 4096;

  void grow() {
    const std::size_t capacity = capacity_ == 0 ? kInitialCapacity : 2 * capacity_;
    void* data = data_ == nullptr ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                  : ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
    if (data == MAP_FAILED) fail_to_run(errno);
    if (capacity >= kHugePage) ::madvise(data, capacity, MADV_HUGEPAGE);  // a hint only
    data_ = static_cast<char*>(data);
    capacity_ = capacity;
  }

  void touch_ahead() {
    const std::size_t end = std::min(capacity_, touched_ + kHugePage);
    for (std::size_t page = touched_; page < end; page += kPage) data_[page] = 0;
    touched_ = end;
  }

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t touched_ = 0;  // pages below this offset are in memory
  std::size_t capacity_ = 0;
  std::size_t valid_utf8_end_ = 0;
};

// The bytes one stream of the tool carried, and their text. Valid UTF-8, the usual case, is read in
// place; only ill-formed output costs a repaired copy.
class CapturedStream {
 public:
  explicit CapturedStream(CaptureBuffer bytes)
      : bytes_(std::move(bytes)), repaired_(repair_utf8(bytes_.view(), bytes_.valid_utf8_end())) {}

  [[nodiscard]] std::string_view bytes() const { return bytes_.view(); }
  [[nodiscard]] std::string_view text() const { return repaired_ ? *repaired_ : bytes_.view(); }

 private:
  CaptureBuffer bytes_;
  std::optional<std::string> repaired_;
};

struct HookOutput {
  int wait_status;  // as waitpid reports it
  CapturedStream out;
  CapturedStream err;
};

[[nodiscard]] bool exited_successfully(int wait_status) {
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

std::string describe_wait_status(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    const int signal_number = WTERMSIG(wait_status);
    std::string text = "signal: " + std::to_string(signal_number);
    if (const char* abbreviation = ::sigabbrev_np(signal_number)) {
      text += std::string(" (SIG") + abbreviation + ")";
    }
    if (WCOREDUMP(wait_status)) text += " (core dumped)";
    return text;
  }
  return "wait status: " + std::to_string(wait_status);
}

// Feeds the payload to the child's standard input while draining both of its output streams, all
// in one poll loop, so that a child writing more than a pipe buffer before it reads never stalls
// the run. A child that stops reading early only ends the writing (EPIPE, SIGPIPE is ignored).
class StreamExchange {
 public:
  StreamExchange(UniqueFd input, std::string_view payload, UniqueFd output, UniqueFd error)
      : input_(std::move(input)), payload_(payload) {
    readers_[0].fd = std::move(output);
    readers_[1].fd = std::move(error);
    if (payload_.empty()) input_.reset();
    if (input_.is_open())
      ::fcntl(input_.get(), F_SETFL, ::fcntl(input_.get(), F_GETFL) | O_NONBLOCK);
  }

  void run() {
    while (input_.is_open() || readers_[0].fd.is_open() || readers_[1].fd.is_open()) {
      std::array<pollfd, 3> polled{};
      polled[0] = {input_.get(), POLLOUT, 0};  // a negative fd is skipped by poll
      polled[1] = {readers_[0].fd.get(), POLLIN, 0};
      polled[2] = {readers_[1].fd.get(), POLLIN, 0};
      if (::poll(polled.data(), polled.size(), -1) < 0) {
        if (errno == EINTR) continue;
        fail_to_run(errno);
      }
      if (polled[0].revents != 0) write_some();
      for (std::size_t i = 0; i < readers_.size(); ++i) {
        if (polled[i + 1].revents != 0) readers_[i].read_some();
      }
    }
  }

  CaptureBuffer take_output() { return std::move(readers_[0].bytes); }
  CaptureBuffer take_error() { return std::move(readers_[1].bytes); }

 private:
  struct Reader {
    UniqueFd fd;
    CaptureBuffer bytes;

    void read_some() {
      const std::span<char> spare = bytes.spare();
      const ssize_t count = ::read(fd.get(), spare.data(), spare.size());
      if (count > 0) {
        bytes.commit(static_cast<std::size_t>(count));
        return;
      }
      if (count < 0 && (errno == EINTR || errno == EAGAIN)) return;
      if (count < 0) bytes.clear();  // a stream that cannot be read is taken as empty
      fd.reset();
    }
  };

  void write_some() {
    const ssize_t count = ::write(input_.get(), payload_.data(), payload_.size());
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (count < 0) {  // the child is gone or closed its input: nothing more to say to it
      input_.reset();
      return;
    }
    payload_.remove_prefix(static_cast<std::size_t>(count));
    if (payload_.empty()) input_.reset();  // end of input for the child
  }

  UniqueFd input_;
  std::string_view payload_;
  std::array<Reader, 2> readers_;
};

// Runs the command with `payload` on its standard input and captures both output streams. Callers
// pass the command as a temporary, so that it is gone before any scenario looks at the output.
HookOutput run_hook(const Command& command, std::string_view payload) {
  Pipe input = make_pipe();
  Pipe output = make_pipe();
  Pipe error = make_pipe();
  SpawnFileActions actions;
  actions.dup_onto(input.read_end.get(), STDIN_FILENO);
  actions.dup_onto(output.write_end.get(), STDOUT_FILENO);
  actions.dup_onto(error.write_end.get(), STDERR_FILENO);
  actions.close_from(STDERR_FILENO + 1);

  ChildProcess child(command, actions);
  input.read_end.reset();  // the child's ends: EOF and EPIPE reach us only once these are closed
  output.write_end.reset();
  error.write_end.reset();

  StreamExchange exchange(std::move(input.write_end), payload, std::move(output.read_end),
                          std::move(error.read_end));
  exchange.run();
  const int status = child.wait();
  return HookOutput{status, CapturedStream(exchange.take_output()),
                    CapturedStream(exchange.take_error())};
}

// ---------------------------------------------------------------------------------------------
// Live-instance fixture
// ---------------------------------------------------------------------------------------------

// Writes `bytes` to `path` directly (created or truncated), never through a temporary file.
void write_file(const fs::path& path, std::string_view bytes) {
  const UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file.is_open()) fail("failed to write " + path.string() + ": " + describe_os_error(errno));
  while (!bytes.empty()) {
    const ssize_t count = ::write(file.get(), bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) fail("failed to write " + path.string() + ": " + describe_os_error(errno));
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

// Plants a live, ready instance of zib in `home`: zibery/<instance_id>/ready (empty, written first)
// and zibery/<instance_id>/info.json, whose process ids are the suite's own, alive for the run.
void write_live_instance(const fs::path& home, std::string_view instance_id,
                         std::string_view session_id) {
  const fs::path directory = home / "zibery" / instance_id;
  std::error_code error;
  fs::create_directories(directory, error);
  if (error) fail("failed to create " + directory.string() + ": " + error.message());
  write_file(directory / "ready", "");

  const auto parent_pid = static_cast<std::uint32_t>(::getpid());
  nlohmann::ordered_json record;
  record["zib_id"] = instance_id;
  record["started"] = "2026-05-16 00:00:00 PDT";
  record["mode"] = "listen";
  record["pid"] = static_cast<std::uint32_t>(::getpid());
  record["session_id"] = session_id;
  record["state"] = "live";
  record["parent_pid"] = parent_pid;
  std::string serialised;
  try {
    serialised = record.dump();
  } catch (const nlohmann::json::exception& e) {
    fail(std::string("failed to serialise the live-instance record: ") + e.what());
  }
  write_file(directory / "info.json", serialised);
}

// ---------------------------------------------------------------------------------------------
// Checks shared by the scenarios
// ---------------------------------------------------------------------------------------------

// The first line holding both needles. Lines end at a line feed, a carriage return before it
// dropped; a carriage return ending an unterminated last line stays in it.
std::optional<std::string_view> first_line_containing(std::string_view text,
                                                      std::string_view needle,
                                                      std::string_view other_needle) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (contains(line, needle) && contains(line, other_needle)) return line;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

struct SilentRejectionMessages {
  std::string_view tag_on_stdout;      // followed by the whole standard output
  std::string_view mention_on_stderr;  // followed by the whole standard error
};

// Where auto-pick must stay out of it: no tag on standard output (checked first), and no word of
// auto-pick on standard error. The exit status is the tool's own business.
void require_silent_on_auto_pick(const HookOutput& output, const SilentRejectionMessages& messages,
                                 SourcePlace where = SourcePlace::here()) {
  if (contains(output.out.text(), kAutoPickTag)) {
    fail(std::string(messages.tag_on_stdout) + std::string(output.out.text()), where);
  }
  if (contains(output.err.text(), kAutoPickMention)) {
    fail(std::string(messages.mention_on_stderr) + std::string(output.err.text()), where);
  }
}

// ---------------------------------------------------------------------------------------------
// The tests
// ---------------------------------------------------------------------------------------------

// One entry of the test table; `declared_at` is where the test's name stands in this file.
struct TestCase {
  const char* name;
  void (*body)();
  SourcePlace declared_at;

  consteval TestCase(const char* test_name, SourcePlace where, void (*test_body)())
      : name(test_name), body(test_body), declared_at(where) {}
};

constexpr TestCase emits_auto_pick_on_clean_startup{
    "emits_auto_pick_on_clean_startup", SourcePlace::here(), [] {
      const TestIsolation isolation;
      const HookOutput output = run_hook(hook_command(isolation.home()), kStartupPayload);
      const std::string_view out = output.out.text();
      const std::string_view err = output.err.text();

      if (!exited_successfully(output.wait_status)) {
        fail("zib plugin-session-start exited non-zero: status=" +
             describe_wait_status(output.wait_status) + " stderr=" + std::string(err));
      }
      const std::optional<std::string_view> envelope =
          first_line_containing(out, kEnvelopeMarker, kAutoPickTagName);
      if (!envelope) {
        fail(
            "expected stdout to contain a hookSpecificOutput line with <qel-live-auto-pick>; got "
            "stdout:\n" +
            std::string(out) + "\nstderr:\n" + std::string(err));
      }
      if (!contains(*envelope, kSessionStartMarker)) {
        fail("envelope must carry SessionStart hookEventName; got: " + std::string(*envelope));
      }
      if (!contains(*envelope, kAutoPickTag)) {
        fail("envelope must contain <qel-live-auto-pick> tag; got: " + std::string(*envelope));
      }
    }};

constexpr TestCase rejects_mireth_wrapper_agent_type{
    "rejects_mireth_wrapper_agent_type", SourcePlace::here(), [] {
      const TestIsolation isolation;
      const HookOutput output = run_hook(hook_command(isolation.home()), kWrapperPayload);
      require_silent_on_auto_pick(
          output,
          {.tag_on_stdout = "mireth-wrapper session must NOT emit <qel-live-auto-pick>; got "
                            "stdout:\n",
           .mention_on_stderr =
               "mireth-wrapper rejection must be SILENT on stderr; got stderr:\n"});
    }};

constexpr TestCase rejects_silently_when_handoff_child{
    "rejects_silently_when_handoff_child", SourcePlace::here(), [] {
      const TestIsolation isolation;
      const HookOutput output = run_hook(
          hook_command(isolation.home()).set_env("ZIB_HANDOFF_CHILD", "1"), kStartupPayload);
      require_silent_on_auto_pick(
          output,
          {.tag_on_stdout =
               "ZIB_HANDOFF_CHILD=1 must reject <qel-live-auto-pick> emission; got stdout:\n",
           .mention_on_stderr =
               "ZIB_HANDOFF_CHILD=1 rejection must be SILENT on stderr; got stderr:\n"});
    }};

constexpr TestCase coexists_with_driftwork_reorientation_on_clear{
    "coexists_with_driftwork_reorientation_on_clear", SourcePlace::here(), [] {
      const TestIsolation isolation;
      write_live_instance(isolation.home(), "phase33-test-clear", kSessionId);
      const std::string payload = clear_payload(kSessionId);
      const HookOutput output = run_hook(hook_command(isolation.home())
                                             .set_env("ZIB_SESSION_ID", std::string(kSessionId))
                                             .set_env("QEL_TRAMPOLINE_GUARD", "1"),
                                         payload);
      require_silent_on_auto_pick(
          output, {.tag_on_stdout = "source=clear must NOT emit <qel-live-auto-pick> (disjointness "
                                    "with reorientation path); got stdout:\n",
                   .mention_on_stderr = "source=clear path must be SILENT on auto-pick stderr; got "
                                        "stderr:\n"});
    }};

// ---------------------------------------------------------------------------------------------
// Test table and entry
// ---------------------------------------------------------------------------------------------

constexpr std::array<const TestCase*, 4> kTestTable{
    &coexists_with_driftwork_reorientation_on_clear,
    &emits_auto_pick_on_clean_startup,
    &rejects_mireth_wrapper_agent_type,
    &rejects_silently_when_handoff_child,
};
constexpr bool in_name_order(const std::array<const TestCase*, 4>& table) {
  for (std::size_t i = 1; i < table.size(); ++i) {
    if (std::string_view(table[i - 1]->name) >= std::string_view(table[i]->name)) return false;
  }
  return true;
}
static_assert(in_name_order(kTestTable), "the test table is kept in name order");

constexpr const char* kTestSuiteName = "auto_pick_integration";

// Runs one table entry; a failure thrown from any depth has already been torn down by the time it
// arrives here, and is reported verbatim at the place of the failed check.
class TableTest : public testing::Test {
 public:
  explicit TableTest(void (*body)()) : body_(body) {}

  void TestBody() override {
    try {
      body_();
    } catch (const TestFailure& failure) {
      // Streamed rather than passed as a C string, so that a NUL byte from the tool's output
      // does not cut the message short.
      GTEST_MESSAGE_AT_(failure.where.file, failure.where.line, "",
                        testing::TestPartResult::kFatalFailure)
          << failure.message;
    }
  }

 private:
  void (*body_)();
};

void register_test_table() {
  for (const TestCase* test : kTestTable) {
    testing::RegisterTest(kTestSuiteName, test->name, nullptr, nullptr, test->declared_at.file,
                          test->declared_at.line,
                          [body = test->body]() -> testing::Test* { return new TableTest(body); });
  }
}

// GoogleTest takes the arguments it knows out of argv; whatever else is left (but its own --help,
// which it answers) is an argument nobody knows.
std::optional<std::string_view> first_unknown_argument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) != "--help") return argv[i];
  }
  return std::nullopt;
}

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 101;

}  // namespace

int main(int argc, char** argv) {
  // A tool that exits or closes its input before reading the payload must cost a failed write
  // (EPIPE), not the whole suite. Children get default dispositions back at spawn.
  std::signal(SIGPIPE, SIG_IGN);
  testing::InitGoogleTest(&argc, argv);
  if (const std::optional<std::string_view> unknown = first_unknown_argument(argc, argv)) {
    std::cerr << kTestSuiteName << ": unknown argument: " << *unknown << " (see --help)\n";
    return kExitFailure;
  }
  register_test_table();
  return RUN_ALL_TESTS() == 0 ? kExitSuccess : kExitFailure;
}
