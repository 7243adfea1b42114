/*
 * Answers questions about locks, links and processes with POSIX calls. HeldLock opens the file,
 * locks it, and lets closing the descriptor drop the lock.
 */
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"

namespace checks {

HeldLock::HeldLock(const std::filesystem::path& path)
    : lock_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
  // Zero l_start and l_len cover the whole file; F_SETLK fails at once instead of waiting.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  EXPECT_EQ(::fcntl(static_cast<int>(lock_), F_SETLK, &lock), 0) << path;
}

HeldLock::~HeldLock() { ::close(static_cast<int>(lock_)); }

std::string not_a_program_message() { return "Permission denied"; }

bool make_directory_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::filesystem::create_directory_symlink(target, link);
  return true;
}

bool process_is_gone(long pid) {
  // Any error but ESRCH, such as EPERM, means that the process exists.
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field;
  std::string command;
  char state = '?';
  stat >> pid_field >> command >> state;
  return state == 'Z';  // dead, and waiting only for a parent to reap it
}

}  // namespace checks
