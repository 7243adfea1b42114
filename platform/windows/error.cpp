/*
 * Carries Win32 error codes in std::error_code through a category of their own. The number is kept
 * as it is; text is fetched from the system only when a message is asked for, and comparison with
 * std::errc goes through the mapping to portable conditions.
 */
#include "error.h"

#include <windows.h>

#include <string>

#include "wide.h"

namespace platform::windows {

namespace {

class Win32Category : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "win32"; }

  [[nodiscard]] std::string message(int code) const override {
    wchar_t* text = nullptr;
    // The system allocates the buffer and stores its address in text, hence the cast; LocalFree
    // must release it.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message(text == nullptr ? L"" : text, length);
    ::LocalFree(text);
    // System messages usually end in a line break, which would split a line they are quoted in.
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
      message.pop_back();
    }
    if (message.empty()) return "Windows error " + std::to_string(code);
    return from_wide(message);
  }

  [[nodiscard]] std::error_condition default_error_condition(int code) const noexcept override {
    switch (code) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_DRIVE:
        return std::errc::no_such_file_or_directory;
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION:
        return std::errc::permission_denied;
      case ERROR_NOT_ENOUGH_MEMORY:
      case ERROR_OUTOFMEMORY:
        return std::errc::not_enough_memory;
      case ERROR_BAD_EXE_FORMAT:
        return std::errc::executable_format_error;
      case ERROR_FILE_EXISTS:
      case ERROR_ALREADY_EXISTS:
        return std::errc::file_exists;
      case ERROR_INVALID_PARAMETER:
        return std::errc::invalid_argument;
      default:
        // An unmapped code stays in this category, so it equals no std::errc value.
        return {code, *this};
    }
  }
};

}  // namespace

const std::error_category& win32_category() {
  // Categories compare by address, so every code must share this one object.
  static const Win32Category category;
  return category;
}

// Call it right after the failure, before another call replaces the code.
std::error_code last_error() { return {static_cast<int>(::GetLastError()), win32_category()}; }

}  // namespace platform::windows
