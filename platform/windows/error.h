// Win32 error codes as std::error_code: described in the system's own words, and compared with
// std::errc where one corresponds (the C++ library of MinGW knows neither).
#pragma once

#include <system_error>

namespace platform::windows {

[[nodiscard]] const std::error_category& win32_category();

// The calling thread's last Win32 error.
[[nodiscard]] std::error_code last_error();

}  // namespace platform::windows
