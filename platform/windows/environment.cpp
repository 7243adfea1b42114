/*
 * Reads and changes this process's environment through the wide Win32 calls, converting names and
 * values at the boundary. Nothing is cached, so a lookup sees what an earlier set or unset left.
 */
#include "platform/environment.h"

#include <windows.h>

#include "error.h"
#include "wide.h"

namespace platform {

using windows::from_wide;
using windows::to_wide;

std::optional<std::string> get_env(const std::string& name) {
  const std::wstring wide_name = to_wide(name);
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                   static_cast<DWORD>(value.size()));
    // An empty variable also gives zero; without the error being cleared first, a stale
    // ERROR_ENVVAR_NOT_FOUND would make it look missing.
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set, and empty
    }
    // A length that fits leaves out the terminator: a value of 100 characters first answers 101,
    // then 100 into the resized buffer. The loop also covers a value that grows between calls.
    if (length < value.size()) {
      value.resize(length);
      return from_wide(value);
    }
    value.resize(length);  // the size asked for, terminator included
  }
}

std::error_code set_env(const std::string& name, const std::string& value) {
  // A leading = is allowed, as in =C:, but a later one would blur where the name ends.
  if (name.empty() || name.find('=', 1) != std::string::npos) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  if (!::SetEnvironmentVariableW(to_wide(name).c_str(), to_wide(value).c_str())) {
    return windows::last_error();
  }
  return {};
}

std::error_code unset_env(const std::string& name) {
  // Removing a variable that is not there counts as success.
  if (!::SetEnvironmentVariableW(to_wide(name).c_str(), nullptr) &&
      ::GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
    return windows::last_error();
  }
  return {};
}

bool same_env_name(std::string_view name, std::string_view other) {
  const std::wstring wide = to_wide(name);
  const std::wstring wide_other = to_wide(other);
  return ::CompareStringOrdinal(wide.data(), static_cast<int>(wide.size()), wide_other.data(),
                                static_cast<int>(wide_other.size()), TRUE) == CSTR_EQUAL;
}

std::vector<std::string> environment_entries() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0';) {
    const std::wstring_view text(entry);
    entries.push_back(from_wide(text));
    // Steps past the entry and its NUL; an empty entry marks the end of the block.
    entry += text.size() + 1;
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

}  // namespace platform
