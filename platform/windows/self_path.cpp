#include "platform/self_path.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>

#include "wide.h"

namespace platform {

// The module's own path always tells; argv[0] is never needed.
void remember_argv0(const char* /*argv0*/) {}

// The system parses its own command line as the C runtime does; only the code page differs. When
// it cannot (no memory), the C runtime's reading is the one left.
std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) arguments.push_back(windows::from_wide(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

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

// A process of the same user may open this one whatever it does; its access list is the user's.
void refuse_tracing() {}

long process_id() { return static_cast<long>(::GetCurrentProcessId()); }

const char* executable_suffix() { return ".exe"; }

}  // namespace platform
