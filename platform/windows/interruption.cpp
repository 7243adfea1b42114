// Interruption on Windows: Ctrl-C and Ctrl-Break from the console, and the console's closing
// (which is also how wine hands on SIGINT). The system calls the handler on a thread of its own.
// Inside an interruptible scope it only marks the interruption and wakes the run; the main thread
// unwinds, then ends the process with the status of a Ctrl-C'd program. Outside, the default
// handler ends the process at once.

#include <windows.h>

#include <atomic>
#include <string>

#include "interruption_event.h"
#include "platform/interruption.h"

namespace platform {

namespace {

// The status Windows gives a program that a Ctrl-C ended.
constexpr UINT kControlCExit = 0xC000013A;
// After the console closes, the system ends the process once the handler returns: the handler
// holds on for this long, while the main thread unwinds.
constexpr DWORD kUnwindTimeAfterClose = 4000;

std::atomic<bool> pending{false};
std::atomic<bool> repeated{false};
std::atomic<int> scopes{0};

BOOL WINAPI on_console_event(DWORD event) {
  if (scopes.load() == 0) return FALSE;
  if (pending.exchange(true)) repeated.store(true);
  ::SetEvent(windows::interruption_event());
  const bool closing =
      event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  if (closing) ::Sleep(kUnwindTimeAfterClose);
  return TRUE;
}

}  // namespace

HANDLE windows::interruption_event() {
  static const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

std::wstring windows::stop_event_name(DWORD pid) {
  return L"Local\\zib-suite-stop-" + std::to_wstring(pid);
}

namespace {

// Waits on the process's stop event for as long as the process lives, and takes it as a
// Ctrl-Break: inside a scope it unwinds the work, outside it ends the process as a Ctrl-C does.
DWORD WINAPI take_stop_requests(void* event) {
  while (::WaitForSingleObject(static_cast<HANDLE>(event), INFINITE) == WAIT_OBJECT_0) {
    if (on_console_event(CTRL_BREAK_EVENT) == FALSE) ::ExitProcess(kControlCExit);
  }
  return 0;
}

}  // namespace

void handle_interruptions() {
  (void)windows::interruption_event();
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
  // Held for the process's whole life, as is the thread that waits on it.
  const HANDLE stop = ::CreateEventW(nullptr, FALSE, FALSE,
                                     windows::stop_event_name(::GetCurrentProcessId()).c_str());
  if (stop != nullptr) {
    const HANDLE thread = ::CreateThread(nullptr, 0, take_stop_requests, stop, 0, nullptr);
    if (thread != nullptr) ::CloseHandle(thread);
  }
}

InterruptibleScope::InterruptibleScope() { scopes.fetch_add(1); }

InterruptibleScope::~InterruptibleScope() { scopes.fetch_sub(1); }

bool interruption_pending() { return pending.load(); }

// A repeated Ctrl-C is always held here: only the first one's handling ends the process.
void hold_repeated_interruptions() {}

bool interruption_repeated() { return repeated.load(); }

void throw_if_interrupted() {
  if (interruption_pending()) throw Interrupted{};
}

void end_by_pending_interruption() {
  if (interruption_pending()) ::ExitProcess(kControlCExit);
}

}  // namespace platform
