// What every check of zib stands in: a process-wide lock, a fresh temporary home, and QEL_HOME of
// this process pointed at that home. Set up in that order and torn down in reverse, on success and
// failure alike, so that tests run one at a time whatever the harness does.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "frame/failure.h"
#include "platform/temp_home.h"

namespace frame {

// Temporary homes are named <prefix>XXXXXX in the system's temporary directory. Nothing the suite
// names and hands to zib may name auto-pick (a zib may log its home on stderr, where the checks of
// silence look for the word), so neither may the prefixes.
constexpr const char* kHomePrefix = "zib-check-home-";
// Kept copies of failed tests' homes (check-zib --keep-home) are named <prefix>XXXXXX beside them.
constexpr const char* kKeptHomePrefix = "zib-check-kept-";
// Earlier versions of the suite named their homes so; the sweep removes those a killed run left.
constexpr const char* kEarlierHomePrefix = "auto-pick-home-";

// Tests edit the process environment, so they hold this lock from first step to last. A test that
// fails while holding it marks it poisoned; the mark is kept for the record and never stops a
// later test. Built on an atomic flag, which every C++ library initialises at compile time (a
// std::mutex of MinGW's does not), so the lock exists before anything runs and nothing has to
// destroy it.
class EnvLock {
 public:
  void acquire() {
    while (held_.test_and_set(std::memory_order_acquire))
      held_.wait(true, std::memory_order_relaxed);
  }

  void release(bool failing) {
    if (failing) poisoned_ = true;
    held_.clear(std::memory_order_release);
    held_.notify_one();
  }

  [[nodiscard]] bool poisoned() const { return poisoned_; }

 private:
  std::atomic_flag held_;
  bool poisoned_ = false;
};

extern constinit EnvLock env_lock;

class EnvLockGuard {
 public:
  EnvLockGuard();
  ~EnvLockGuard();
  EnvLockGuard(const EnvLockGuard&) = delete;
  EnvLockGuard& operator=(const EnvLockGuard&) = delete;

 private:
  [[nodiscard]] bool test_is_failing() const;

  int exceptions_at_entry_;
};

// Removes what runs killed outright (SIGKILL, a CTest timeout) left of their homes, of this version
// and of earlier ones, and says on stderr, a `note:` line each, what of this user's it could not
// remove:
//   note: the temporary home /tmp/zib-check-home-Ab12Cd, left by an earlier run, could
//   not be removed fully; the next run of the suite tries again
//   note: /tmp/zib-check-home-Ab12Cd.lock, where a run kept its lock file, is a folder that the
//   suite did not make; it is left for you to remove
void sweep_abandoned_homes();

// A fresh, private directory under the system's temporary directory (TMPDIR honoured), removed
// with everything in it when the test ends, or by a later run when this one was killed before it
// could. A failed removal does not change the test's verdict.
//
// When ZIB_CHECK_KEEP_HOME is set (check-zib --keep-home) and the test fails, a copy of the
// home as zib left it is kept beside it, as zib-check-kept-XXXXXX (the home's own letters), and
// named in the test's report as zib_kept_home.
//
// What could not be removed is named in the test's report, passed or failed, as zib_left_behind:
// a line for each, "home <path>" (the home, kept with its lock file for a later sweep) or
// "lock <path>" (what zib put in place of the lock file, and could not be removed), in the order
// they were met over the whole test.
class TempHome {
 public:
  explicit TempHome(SourcePlace where);
  // A home that could not all go gets one line on stderr: it stays behind until a later run.
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return home_.path(); }

 private:
  static platform::TempHome create(SourcePlace where);
  void keep_copy() const;

  platform::TempHome home_;
  int exceptions_at_entry_;
};

// Points QEL_HOME of this process at the temporary home for as long as it lives, then puts back
// the previous value byte for byte, or removes the variable if it had none.
class HomeOverride {
 public:
  HomeOverride(const std::filesystem::path& home, SourcePlace where);
  ~HomeOverride();
  HomeOverride(const HomeOverride&) = delete;
  HomeOverride& operator=(const HomeOverride&) = delete;

 private:
  std::optional<std::string> previous_;
};

// The lock, the home and the override, in that order; torn down in reverse, so QEL_HOME is
// restored and the home removed before the lock is released.
class TestIsolation {
 public:
  explicit TestIsolation(SourcePlace where = SourcePlace::here())
      : home_(where), override_(home_.path(), where) {}

  [[nodiscard]] const std::filesystem::path& home() const { return home_.path(); }

 private:
  EnvLockGuard lock_;
  TempHome home_;
  HomeOverride override_;
};

}  // namespace frame
