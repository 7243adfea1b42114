// A setuid-root helper as a tool may start one: it makes itself root through and through (real,
// effective and saved user ids), so that the unprivileged user who started it may no longer signal
// it, and lives for a while. Installed setuid root by the check that uses it.
//   root-helper SECONDS [PID MILLISECONDS]: lives SECONDS; with PID, sends it SIGTERM after
//   MILLISECONDS, as a cancelled job would while the suite waits for this helper.
// Exit status 2 when it did not start as root (a file system mounted nosuid).

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 2 || ::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) return 2;
  const auto start = std::chrono::steady_clock::now();
  if (argc >= 4) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(argv[3])));
    ::kill(static_cast<pid_t>(std::stol(argv[2])), SIGTERM);
  }
  std::this_thread::sleep_until(start + std::chrono::seconds(std::stol(argv[1])));
  return 0;
}
