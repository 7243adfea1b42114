#include "signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "fast_paths.h"
#include "unique_fd.h"

namespace platform::posix {

namespace {

// Written from signal handlers: plain ints, set once before any handler is installed.
int wakeup_read_end = -1;
int wakeup_write_end = -1;
bool child_subreaper = false;

void on_child_signal(int /*signal*/) { notify_wakeup(); }

void set_non_blocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

void create_wakeup_pipe() {
  Pipe pipe = make_pipe();
  set_non_blocking(pipe.read_end.get());
  set_non_blocking(pipe.write_end.get());
  // Kept open for the life of the process.
  wakeup_read_end = pipe.read_end.release();
  wakeup_write_end = pipe.write_end.release();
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

void prepare_for_children() {
  // Done once, by whichever thread comes first; the others wait for it to be done.
  static const bool prepared = [] {
    create_wakeup_pipe();
    handle_child_signals();
    std::signal(SIGPIPE, SIG_IGN);
    child_subreaper = fast::become_child_subreaper();
    return true;
  }();
  (void)prepared;
}

bool is_child_subreaper() {
  prepare_for_children();
  return child_subreaper;
}

int wakeup_fd() { return wakeup_read_end; }

void drain_wakeups() {
  char bytes[64];
  while (::read(wakeup_read_end, bytes, sizeof bytes) > 0) {
  }
}

void notify_wakeup() {
  const int saved = errno;
  const char byte = 0;
  // A full pipe already holds a wake-up; nothing is lost when this write fails.
  [[maybe_unused]] const ssize_t ignored = ::write(wakeup_write_end, &byte, 1);
  errno = saved;
}

}  // namespace platform::posix
