#include "platform/interruption.h"

#include <csignal>
#include <cstdio>

#include "signals.h"

namespace platform {

namespace {

constexpr int kInterruptionSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Shared with signal handlers, which may run on any thread. The compiler's atomic built-ins rather
// than <atomic>, whose header some C++ libraries cannot compile without GNU extensions.
int pending_signal = 0;
int active_scopes = 0;
int repeats_held = 0;
int repeated = 0;

int load(const int& value) { return __atomic_load_n(&value, __ATOMIC_SEQ_CST); }

// Async-signal-safe: ends the process by `signal` with its default action.
void die_by(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
}

void on_interruption(int signal) {
  // A second interruption while the first one unwinds means "now".
  // The first signal stays the one the process ends by.
  int earlier = 0;
  (void)__atomic_compare_exchange_n(&pending_signal, &earlier, signal, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST);
  if (load(active_scopes) == 0) die_by(signal);
  if (earlier != 0) {
    if (load(repeats_held) == 0) die_by(signal);
    __atomic_store_n(&repeated, 1, __ATOMIC_SEQ_CST);
  }
  posix::notify_wakeup();
}

}  // namespace

void handle_interruptions() {
  // The wake-up pipe that interrupts a run; a process short of descriptors goes on without it, and
  // its first run says why it cannot run.
  (void)posix::prepare_for_children();
  for (const int signal : kInterruptionSignals) {
    struct sigaction previous {};
    ::sigaction(signal, nullptr, &previous);
    // A signal the caller chose to ignore (nohup, a background job) stays ignored.
    if (previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_interruption;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
  }
}

// The scope counts up before the pending mark is read on the way out, and the handler sets the
// mark before it reads the count: whichever comes second sees the other, so no signal is lost
// between a scope's end and the process's.
InterruptibleScope::InterruptibleScope() {
  __atomic_fetch_add(&active_scopes, 1, __ATOMIC_SEQ_CST);
}
InterruptibleScope::~InterruptibleScope() {
  __atomic_fetch_sub(&active_scopes, 1, __ATOMIC_SEQ_CST);
}

bool interruption_pending() { return load(pending_signal) != 0; }

void hold_repeated_interruptions() { __atomic_store_n(&repeats_held, 1, __ATOMIC_SEQ_CST); }

bool interruption_repeated() { return load(repeated) != 0; }

int posix::pending_interruption_signal() { return load(pending_signal); }

void throw_if_interrupted() {
  if (interruption_pending()) throw Interrupted{};
}

void end_by_pending_interruption() {
  const int signal = load(pending_signal);
  if (signal == 0) return;
  std::fflush(nullptr);
  die_by(signal);
}

}  // namespace platform
