// A cgroup v1 freezer of the test's own, where a fake freezes a helper that SIGKILL then cannot
// end. The helper is thawed (and so takes its SIGKILL) once `thawed_once` exists, which a contained
// run writes when it has noted what is left (its own end waits for the frozen process too), or at
// the latest when the scope ends; then the freezer goes.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace checks {

class Freezer {
 public:
  static constexpr const char* kHierarchy = "/sys/fs/cgroup/freezer";

  // Whether the system has a cgroup v1 freezer mounted at kHierarchy (cgroup v2's freezer lets
  // SIGKILL through).
  static bool available() {
    return std::filesystem::exists(std::filesystem::path(kHierarchy) / "cgroup.procs");
  }

  explicit Freezer(std::filesystem::path thawed_once)
      : thawed_once_(std::move(thawed_once)),
        made_(std::filesystem::create_directory(folder_)),
        thawer_([this] {
          while (!ended_ && !std::filesystem::exists(thawed_once_)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          thaw();
        }) {}
  ~Freezer() {
    ended_ = true;
    thawer_.join();
    thaw();
    for (int attempt = 0; attempt < 500 && !std::filesystem::remove(folder_); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  Freezer(const Freezer&) = delete;
  Freezer& operator=(const Freezer&) = delete;

  [[nodiscard]] bool made() const { return made_; }
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

 private:
  void thaw() const { std::ofstream(folder_ / "freezer.state") << "THAWED\n"; }

  std::filesystem::path folder_ =
      std::filesystem::path(kHierarchy) / ("zib-check-freezer-" + std::to_string(::getpid()));
  std::filesystem::path thawed_once_;
  bool made_;
  std::atomic<bool> ended_{false};  // a plain thread and flag: libc++ 14 has no std::jthread
  std::thread thawer_;
};

}  // namespace checks
