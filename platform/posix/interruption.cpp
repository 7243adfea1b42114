#include "platform/interruption.h"

#include <atomic>
#include <csignal>
#include <cstdio>

#include "signals.h"

namespace platform {

namespace {

constexpr int kInterruptionSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> pending_signal{0};
std::atomic<int> active_scopes{0};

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
  const int earlier = pending_signal.exchange(signal);
  if (earlier != 0 || active_scopes.load() == 0) die_by(signal);
  posix::notify_wakeup();
}

}  // namespace

void handle_interruptions() {
  posix::prepare_for_children();  // the wake-up pipe that interrupts a run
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
InterruptibleScope::InterruptibleScope() { active_scopes.fetch_add(1); }
InterruptibleScope::~InterruptibleScope() { active_scopes.fetch_sub(1); }

bool interruption_pending() { return pending_signal.load() != 0; }

void throw_if_interrupted() {
  if (interruption_pending()) throw Interrupted{};
}

void end_by_pending_interruption() {
  const int signal = pending_signal.load();
  if (signal == 0) return;
  std::fflush(nullptr);
  die_by(signal);
}

}  // namespace platform
