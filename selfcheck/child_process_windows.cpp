/*
 * Answers questions about locks, links and processes with Win32 calls. HeldLock stores its handle
 * as an integer and holds the file open from construction to destruction; the other functions keep
 * no state.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "child_process.h"

namespace checks {

// NOLINTNEXTLINE(performance-no-int-to-ptr): the member holds a handle here
void* HeldLock::handle() const { return reinterpret_cast<HANDLE>(lock_); }

// Open without sharing, as the owner of a home keeps its lock file.
HeldLock::HeldLock(const std::filesystem::path& path)
    : lock_(reinterpret_cast<std::intptr_t>(::CreateFileW(path.c_str(),
                                                          GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                                          nullptr, OPEN_EXISTING, 0, nullptr))) {
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, not as null.
  EXPECT_NE(handle(), INVALID_HANDLE_VALUE) << path;
}

HeldLock::~HeldLock() { ::CloseHandle(handle()); }

std::string not_a_program_message() {
  wchar_t text[512] = {};
  const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, ERROR_BAD_EXE_FORMAT, 0, text, 512, nullptr);
  std::wstring message(text, length);
  // FormatMessageW ends a system message with a carriage return and a line feed.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) {
    message.pop_back();
  }
  // A UTF-16 unit needs at most three UTF-8 bytes (a surrogate pair takes four for its two units),
  // so the buffer is large enough; resize then cuts it to the bytes written.
  std::string bytes(message.size() * 3, '\0');
  bytes.resize(static_cast<std::size_t>(
      ::WideCharToMultiByte(CP_UTF8, 0, message.data(), static_cast<int>(message.size()),
                            bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr)));
  return bytes;
}

bool make_directory_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  ::CreateSymbolicLinkW(
      link.c_str(), target.c_str(),
      SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  return ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool process_is_gone(long pid) {
  const HANDLE process =
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return true;
  DWORD code = 0;
  // An ended process can still be opened while another handle to it exists, so the exit code
  // decides.
  const bool ended = ::GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
  ::CloseHandle(process);
  return ended;
}

}  // namespace checks
