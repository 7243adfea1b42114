/*
 * Guards the state a test shares with the rest of the process or leaves on disk: the environment
 * lock, a temporary home and the QEL_HOME variable. Each is taken in a constructor and given back
 * in a destructor, so it is undone as well when a TestFailure or TestSkipped unwinds the test. The
 * lock and the home also work out on the way out whether the test is failing.
 */
#include "frame/isolation.h"

#include <exception>
#include <iostream>
#include <system_error>

#include <gtest/gtest.h>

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

// Runs from the destructor, so an error goes into the recorded property and is not thrown. The
// folder's name must start with kHomePrefix, which is swapped for kKeptHomePrefix beside the
// original; symbolic links are copied as links, not followed.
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

TempHome::~TempHome() {
  // The copy must come before remove(), which deletes what it is made from.
  if (failing_since(exceptions_at_entry_) && platform::get_env("ZIB_CHECK_KEEP_HOME")) {
    keep_copy();
  }
  if (home_.remove()) return;
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::cerr << (test != nullptr ? test->test_suite_name() : "zib check") << ": the temporary home "
            << platform::utf8_of(path())
            << " could not be removed fully; the next run of the suite tries again\n";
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
