#include "frame/isolation.h"

#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/path_text.h"

namespace frame {

constinit EnvLock env_lock;

EnvLockGuard::EnvLockGuard() : exceptions_at_entry_(std::uncaught_exceptions()) {
  env_lock.acquire();
}

EnvLockGuard::~EnvLockGuard() { env_lock.release(test_is_failing()); }

namespace {

bool failing_since(int exceptions_at_entry) {
  return (std::uncaught_exceptions() > exceptions_at_entry && !skip_unwinding) ||
         testing::Test::HasFailure();
}

}  // namespace

bool EnvLockGuard::test_is_failing() const { return failing_since(exceptions_at_entry_); }

TempHome::TempHome(SourcePlace where)
    : home_(create(where)), exceptions_at_entry_(std::uncaught_exceptions()) {}

void TempHome::keep_copy() const {
  const std::string name = platform::utf8_of(home_.path().filename());
  const std::filesystem::path kept =
      home_.path().parent_path() /
      platform::path_from_utf8(kKeptHomePrefix + name.substr(std::string(kHomePrefix).size()));
  std::error_code error;
  std::filesystem::copy(
      home_.path(), kept,
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks,
      error);
  testing::Test::RecordProperty("zib_kept_home",
                                error ? "not kept: " + error.message() : platform::utf8_of(kept));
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
