#include "signals.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>

#include "fast_paths.h"
#include "mutex_lock.h"
#include "unique_fd.h"

namespace platform::posix {

namespace {

// Read from signal handlers, which may run before the pipe exists: set once, atomically.
int wakeup_read_end = -1;
int wakeup_write_end = -1;
bool child_subreaper = false;
bool signals_prepared = false;
pthread_mutex_t preparing = PTHREAD_MUTEX_INITIALIZER;

void on_child_signal(int /*signal*/) { notify_wakeup(); }

std::error_code create_wakeup_pipe() {
  std::error_code shortage;
  std::optional<Pipe> pipe = make_pipe(shortage);
  if (!pipe) return shortage;
  set_non_blocking(pipe->read_end.get());
  set_non_blocking(pipe->write_end.get());
  // Kept open for the life of the process.
  __atomic_store_n(&wakeup_read_end, pipe->read_end.release(), __ATOMIC_SEQ_CST);
  __atomic_store_n(&wakeup_write_end, pipe->write_end.release(), __ATOMIC_SEQ_CST);
  return {};
}

void handle_child_signals() {
  struct sigaction action {};
  action.sa_handler = on_child_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  ::sigaction(SIGCHLD, &action, nullptr);
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  ::pthread_sigmask(SIG_UNBLOCK, &child, nullptr);
}

}  // namespace

std::error_code prepare_for_children() {
  // By whichever thread comes first; the others wait for it to be done.
  const MutexLock lock(preparing);
  if (!signals_prepared) {
    handle_child_signals();
    std::signal(SIGPIPE, SIG_IGN);
    child_subreaper = fast::become_child_subreaper();
    signals_prepared = true;
  }
  if (wakeup_read_end >= 0) return {};
  return create_wakeup_pipe();
}

bool is_child_subreaper() {
  (void)prepare_for_children();
  return child_subreaper;
}

int wakeup_fd() { return __atomic_load_n(&wakeup_read_end, __ATOMIC_SEQ_CST); }

void drain_wakeups() {
  char bytes[64];
  while (::read(wakeup_fd(), bytes, sizeof bytes) > 0) {
  }
}

void wait_for_wakeup(int milliseconds) {
  pollfd polled{wakeup_fd(), POLLIN, 0};
  if (::poll(&polled, 1, milliseconds) > 0) drain_wakeups();
}

void notify_wakeup() {
  const int saved = errno;
  const char byte = 0;
  // A full pipe already holds a wake-up, and before the pipe exists no run waits for one: nothing
  // is lost when this write fails.
  [[maybe_unused]] const ssize_t ignored =
      ::write(__atomic_load_n(&wakeup_write_end, __ATOMIC_SEQ_CST), &byte, 1);
  errno = saved;
}

}  // namespace platform::posix
