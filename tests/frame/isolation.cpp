#include "frame/isolation.h"

#include <charconv>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "platform/copy_tree.h"
#include "platform/environment.h"
#include "platform/path_text.h"

namespace frame {

// Initialised at compile time, so it is ready before any dynamic initialiser runs.
constinit EnvLock env_lock;

EnvLockGuard::EnvLockGuard() : exceptions_at_entry_(std::uncaught_exceptions()) {
  env_lock.acquire();
}

EnvLockGuard::~EnvLockGuard() { env_lock.release(test_is_failing()); }

namespace {

// Compares counts, so an exception already in flight when the guard was made is not taken for a
// failure of this test. HasFailure adds the failures GoogleTest records without throwing.
bool failing_since(int exceptions_at_entry) {
  return (std::uncaught_exceptions() > exceptions_at_entry && !skip_unwinding) ||
         testing::Test::HasFailure();
}

}  // namespace

bool EnvLockGuard::test_is_failing() const { return failing_since(exceptions_at_entry_); }

TempHome::TempHome(SourcePlace where)
    : home_(create(where)), exceptions_at_entry_(std::uncaught_exceptions()) {}

namespace {

constexpr std::uintmax_t kDefaultKeepBudget = std::uintmax_t{1} << 30;
constexpr const char* kPartialNote = "KEPT-PARTIAL.txt";

// The budget of a kept copy's file contents, in bytes: ZIB_CHECK_KEEP_HOME_BUDGET when it is set,
// else 1 GiB; nothing when the variable is not a number of bytes.
std::optional<std::uintmax_t> keep_budget() {
  const std::optional<std::string> named = platform::get_env("ZIB_CHECK_KEEP_HOME_BUDGET");
  if (!named) return kDefaultKeepBudget;
  std::uintmax_t budget = 0;
  const char* end = named->data() + named->size();
  const auto [stop, error] = std::from_chars(named->data(), end, budget);
  if (named->empty() || error != std::errc() || stop != end) return std::nullopt;
  return budget;
}

// The note a partial copy carries, in place of whatever the home had of that name.
void write_partial_note(const std::filesystem::path& kept, const std::string& lines) {
  const std::filesystem::path note = kept / kPartialNote;
  (void)platform::remove_tree(note);
  std::ofstream out(note, std::ios::binary);
  out << "This copy of the home is partial; it leaves out:\n" << lines;
}

}  // namespace

// A copy cut short says so: zib_kept_partial names what it left out and why, a line each
// ("<path in the home>: <why>"), and so does KEPT-PARTIAL.txt in the kept folder.
void TempHome::keep_copy() const {
  const std::string name = platform::utf8_of(home_.path().filename());
  const std::filesystem::path kept =
      home_.path().parent_path() /
      platform::path_from_utf8(kKeptHomePrefix + name.substr(std::string(kHomePrefix).size()));
  const std::optional<std::uintmax_t> budget = keep_budget();
  if (!budget) {
    testing::Test::RecordProperty("zib_kept_home",
                                  "not kept: ZIB_CHECK_KEEP_HOME_BUDGET=" +
                                      platform::get_env("ZIB_CHECK_KEEP_HOME_BUDGET").value_or("") +
                                      " is not a number of bytes");
    return;
  }
  platform::TreeCopy copy;
  try {
    copy = platform::copy_tree(home_.path(), kept, *budget);
  } catch (const std::system_error& error) {
    testing::Test::RecordProperty("zib_kept_home", std::string("not kept: ") + error.what());
    return;
  }
  // The home's own file of the note's name, if it had one, gives way to the note.
  std::error_code error;
  if (std::filesystem::exists(std::filesystem::symlink_status(kept / kPartialNote, error))) {
    copy.left_out.push_back({kPartialNote, "its name is the note's of what the copy left out"});
  }
  testing::Test::RecordProperty("zib_kept_home", platform::utf8_of(kept));
  if (copy.left_out.empty()) return;
  std::string lines;
  for (const platform::LeftOut& entry : copy.left_out) {
    lines += platform::utf8_of(entry.path) + ": " + entry.why + "\n";
  }
  write_partial_note(kept, lines);
  testing::Test::RecordProperty("zib_kept_partial", lines);
}

namespace {

std::string_view kind_name(platform::LeftBehind::Kind kind) {
  return kind == platform::LeftBehind::Kind::home ? "home" : "lock";
}

// zib_left_behind, a line per item; a test may make several homes, so the lines add up over it.
void record_left_behind(const std::vector<platform::LeftBehind>& left) {
  static const testing::TestInfo* recorded_for = nullptr;
  static std::string record;
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  if (test != recorded_for) record.clear();
  recorded_for = test;
  for (const platform::LeftBehind& item : left) {
    record += std::string(kind_name(item.kind)) + " " + platform::utf8_of(item.path) + "\n";
  }
  testing::Test::RecordProperty("zib_left_behind", record);
}

}  // namespace

TempHome::~TempHome() {
  if (failing_since(exceptions_at_entry_) && platform::get_env("ZIB_CHECK_KEEP_HOME")) {
    keep_copy();
  }
  if (home_.remove()) return;
  record_left_behind(home_.left_behind());
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  const std::string program = test != nullptr ? test->test_suite_name() : "zib check";
  for (const platform::LeftBehind& item : home_.left_behind()) {
    if (item.kind == platform::LeftBehind::Kind::home) {
      std::cerr << program << ": the temporary home " << platform::utf8_of(item.path)
                << " could not be removed fully; the next run of the suite tries again\n";
    } else {
      std::cerr << program << ": " << platform::utf8_of(item.path)
                << ", where the temporary home's lock file was, holds what zib put in its place, "
                   "which could not be removed\n";
    }
  }
}

void sweep_abandoned_homes() {
  for (const char* prefix : {kHomePrefix, kEarlierHomePrefix}) {
    for (const platform::LeftBehind& item : platform::sweep_abandoned_homes(prefix)) {
      if (item.kind == platform::LeftBehind::Kind::home) {
        std::cerr << "note: the temporary home " << platform::utf8_of(item.path)
                  << ", left by an earlier run, could not be removed fully; the next run "
                     "of the suite tries again\n";
      } else {
        std::cerr << "note: " << platform::utf8_of(item.path)
                  << ", where a run kept its lock file, is a folder that the suite did not make; "
                     "it is left for you to remove\n";
      }
    }
  }
}

platform::TempHome TempHome::create(SourcePlace where) {
  try {
    return platform::TempHome(kHomePrefix);
  } catch (const std::system_error& error) {
    fail(error.what(), where);
  }
}

namespace {

void set_env_or_fail(const std::string& name, const std::string& value, SourcePlace where) {
  if (const std::error_code error = platform::set_env(name, value)) {
    fail("failed to set " + name + " to " + value + ": " + error.message(), where);
  }
}

}  // namespace

// The old value is read before it is overwritten. Nested overrides must end in reverse order, or
// an outer value is lost.
HomeOverride::HomeOverride(const std::filesystem::path& home, SourcePlace where)
    : previous_(platform::get_env("QEL_HOME")) {
  set_env_or_fail("QEL_HOME", platform::utf8_of(home), where);
}

HomeOverride::~HomeOverride() {
  // Restoring a value that was in the environment already, under a fixed valid name, cannot be
  // refused; there is nothing useful to do from a destructor if it were.
  if (previous_) {
    (void)platform::set_env("QEL_HOME", *previous_);
  } else {
    (void)platform::unset_env("QEL_HOME");
  }
}

}  // namespace frame
