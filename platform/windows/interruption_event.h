// The event an interruption sets, for a run to wait on beside its child.
#pragma once

#include <windows.h>

namespace platform::windows {

// Manual-reset: once set it stays set, as the interruption stays pending.
[[nodiscard]] HANDLE interruption_event();

}  // namespace platform::windows
