#include "platform/self_path.h"

#include <windows.h>

#include <string>

namespace platform {

// The module's own path always tells; argv[0] is never needed.
void remember_argv0(const char* /*argv0*/) {}

std::optional<std::filesystem::path> executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::nullopt;
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path);
    }
    path.resize(path.size() * 2);  // cut short: ask again with more room
  }
}

long process_id() { return static_cast<long>(::GetCurrentProcessId()); }

const char* executable_suffix() { return ".exe"; }

}  // namespace platform
