// The event an interruption sets, for a run to wait on beside its child.
#pragma once

#include <windows.h>

#include <string>

namespace platform::windows {

// Manual-reset: once set it stays set, as the interruption stays pending.
[[nodiscard]] HANDLE interruption_event();

// The name of the event that interrupts the process `pid` as a Ctrl-C would: another process
// sets it to stop a program of this layer where no console carries a Ctrl-Break (a program
// without a console, or under wine).
[[nodiscard]] std::wstring stop_event_name(DWORD pid);

}  // namespace platform::windows
