/*
 * Windows side of the program's contact with its environment: standard streams, environment
 * variables, path text and process checks. Text is fetched through the wide API and leaves as
 * UTF-8, except that paths are built straight from the wide value. An unset variable and an empty
 * one both come back as nullopt.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string_view>
#include <system_error>

#include "system.h"

namespace zib {

void use_binary_standard_streams() {
  // Text mode would turn \n into \r\n on output and treat Ctrl-Z as end of input.
  for (FILE* stream : {stdin, stdout, stderr}) _setmode(_fileno(stream), _O_BINARY);
}

std::optional<std::string> read_standard_input(std::size_t limit) {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  std::string bytes;
  char block[1 << 16];
  for (;;) {
    DWORD count = 0;
    if (!::ReadFile(input, block, sizeof block, &count, nullptr)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_BROKEN_PIPE) return bytes;  // the writer closed its end
      throw std::system_error(static_cast<int>(error), std::system_category(), "cannot read stdin");
    }
    if (count == 0) return bytes;
    bytes.append(block, count);
    // Checked after the append, so exactly limit bytes pass, while the buffer can overshoot by up
    // to one 65536-byte block before giving up.
    if (bytes.size() > limit) return std::nullopt;
  }
}

namespace {

std::optional<std::wstring> read_wide_env(const char* name) {
  const std::wstring wide_name(name, name + std::char_traits<char>::length(name));  // ASCII names
  const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size <= 1) return std::nullopt;  // unset, or empty
  std::wstring value(size, L'\0');
  // The first call's size counts the terminator, the second's result does not: for "abc" they give
  // 4 and 3, so this trims the trailing null.
  value.resize(::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size));
  return value;
}

std::string utf8_of_wide(std::wstring_view wide) {
  // An explicit length means no terminator is counted or written.
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), size,
                        nullptr, nullptr);
  return bytes;
}

}  // namespace

std::optional<std::string> read_env(const char* name) {
  const std::optional<std::wstring> value = read_wide_env(name);
  if (!value) return std::nullopt;
  return utf8_of_wide(*value);
}

std::optional<std::filesystem::path> read_env_path(const char* name) {
  if (std::optional<std::wstring> value = read_wide_env(name)) return std::filesystem::path(*value);
  return std::nullopt;
}

std::string utf8_of(const std::filesystem::path& path) { return utf8_of_wide(path.native()); }

bool process_is_running(long long pid) {
  // Without the upper bound the DWORD cast would wrap, making 4294967297 test process 1.
  if (pid <= 0 || pid > 0xFFFFFFFFLL) return false;
  const HANDLE process =
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;  // someone else's
  DWORD code = 0;
  // An exited process can still be opened while another handle to it exists, so opening alone
  // proves nothing.
  const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  ::CloseHandle(process);
  return running;
}

}  // namespace zib
