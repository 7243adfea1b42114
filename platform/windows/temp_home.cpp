// Temporary homes on Windows. Each is a folder <prefix>XXXXXX under the user's temporary folder,
// open to its owner alone, with a lock file <prefix>XXXXXX.lock beside it. The owner keeps the lock
// file open without sharing for the home's whole life; the system closes it when the owner dies,
// however it dies, and only then can a later sweep open it: that is how an abandoned home shows.
// The lock file is made first and removed last, so a home never lacks its lock while it exists.

// rand_s: the system's random numbers, for unpredictable names. The C runtime's own macro.
#define _CRT_RAND_S  // NOLINT(bugprone-reserved-identifier)
#include <windows.h>
#include <cstdlib>
// After windows.h, which they need.
#include <sddl.h>

#include <string_view>
#include <system_error>
#include <vector>

#include "error.h"
#include "platform/temp_home.h"
#include "unique_handle.h"
#include "wide.h"

namespace platform {

namespace fs = std::filesystem;
using windows::UniqueHandle;

namespace {

constexpr std::size_t kUniqueLength = 6;
constexpr std::wstring_view kLockSuffix = L".lock";

fs::path lock_of(const fs::path& home) { return home.wstring() + std::wstring(kLockSuffix); }

std::wstring unique_suffix() {
  constexpr std::wstring_view kAlphabet =
      L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::wstring suffix;
  for (std::size_t i = 0; i < kUniqueLength; ++i) {
    unsigned int random = 0;
    if (rand_s(&random) != 0) random = ::GetTickCount() * 2654435761U + static_cast<unsigned>(i);
    suffix.push_back(kAlphabet[random % kAlphabet.size()]);
  }
  return suffix;
}

[[noreturn]] void throw_last_error(const std::string& what) {
  throw std::system_error(windows::last_error(), what);
}

// Full control for the current user alone, passed on to everything made inside, and nothing
// inherited from the temporary folder: the Windows form of mode 0700.
class PrivateSecurity {
 public:
  PrivateSecurity() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    const UniqueHandle owned_token(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> user(size);
    wchar_t* sid = nullptr;
    if (size == 0 || !::GetTokenInformation(token, TokenUser, user.data(), size, &size) ||
        !::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
      return;
    }
    const std::wstring descriptor = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
    ::LocalFree(sid);
    ::ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor.c_str(), SDDL_REVISION_1,
                                                           &descriptor_, nullptr);
  }
  ~PrivateSecurity() { ::LocalFree(descriptor_); }
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;

  // Nothing when the user could not be told: the folder then takes its parent's permissions.
  [[nodiscard]] SECURITY_ATTRIBUTES* attributes() {
    if (descriptor_ == nullptr) return nullptr;
    attributes_ = {sizeof attributes_, descriptor_, FALSE};
    return &attributes_;
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

// The lock file, opened for its owner alone; invalid when another process has it open.
UniqueHandle open_lock(const fs::path& lock, DWORD disposition) {
  return UniqueHandle(::CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                    /*share=*/0, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// Deleted as the handle closes, by whoever holds it: no other process can open it meanwhile.
void delete_on_close(const UniqueHandle& lock) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  ::SetFileInformationByHandle(lock.get(), FileDispositionInfo, &disposition, sizeof disposition);
}

bool is_link(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
bool is_directory(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

bool remove_entry(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  // A link (a symbolic link, a junction, a mounted volume) goes itself; what it leads to stays.
  if (!is_directory(attributes)) return ::DeleteFileW(path.c_str()) != 0;
  if (is_link(attributes)) return ::RemoveDirectoryW(path.c_str()) != 0;
  bool removed_all = true;
  WIN32_FIND_DATAW entry;
  const HANDLE listing = ::FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &entry,
                                            FindExSearchNameMatch, nullptr, 0);
  if (listing != INVALID_HANDLE_VALUE) {
    std::vector<std::wstring> children;
    do {
      const std::wstring_view name = entry.cFileName;
      if (name != L"." && name != L"..") children.emplace_back(name);
    } while (::FindNextFileW(listing, &entry));
    ::FindClose(listing);
    for (const std::wstring& child : children) {
      std::wstring child_path = path;
      child_path += L'\\';
      child_path += child;
      removed_all = remove_entry(child_path) && removed_all;
    }
  }
  return ::RemoveDirectoryW(path.c_str()) != 0 && removed_all;
}

}  // namespace

fs::path temporary_directory() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length = ::GetTempPathW(MAX_PATH + 2, buffer);
  if (length == 0 || length > MAX_PATH + 1) throw_last_error("no temporary directory");
  std::error_code error;
  fs::path directory = fs::absolute(fs::path(std::wstring(buffer, length)), error);
  if (error) throw std::system_error(error, "no temporary directory");
  return directory.has_filename() ? directory : directory.parent_path();
}

TempHome::TempHome(const std::string& prefix) {
  const fs::path directory = temporary_directory();
  PrivateSecurity security;
  for (;;) {
    home_ = directory / (windows::to_wide(prefix) + unique_suffix());
    UniqueHandle lock = open_lock(lock_of(home_), CREATE_NEW);
    if (!lock.valid()) {
      if (::GetLastError() == ERROR_FILE_EXISTS) continue;
      throw_last_error("failed to create a temporary home in " + directory.string());
    }
    if (!::CreateDirectoryW(home_.c_str(), security.attributes())) {
      const std::error_code error = windows::last_error();
      delete_on_close(lock);
      if (error.value() == ERROR_ALREADY_EXISTS) continue;  // a stray folder of that name
      throw std::system_error(error, "failed to create a temporary home in " + directory.string());
    }
    lock_ = reinterpret_cast<std::intptr_t>(lock.release());
    return;
  }
}

TempHome::~TempHome() {
  if (lock_ == -1) return;
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the member holds a handle here
  const UniqueHandle lock(reinterpret_cast<HANDLE>(lock_));
  // A home that could not all go keeps its lock file, so that a later sweep tries again.
  if (remove_tree(home_)) delete_on_close(lock);
}

namespace {

// The path in the form that lifts MAX_PATH's limit, so that a tree of any depth can go.
std::wstring long_form(const fs::path& path) {
  std::error_code error;
  std::wstring absolute = fs::absolute(path, error).make_preferred().wstring();
  if (absolute.starts_with(L"\\\\?\\")) return absolute;
  if (absolute.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + absolute.substr(2);
  return L"\\\\?\\" + absolute;
}

}  // namespace

bool remove_tree(const fs::path& path) { return remove_entry(long_form(path)); }

void sweep_abandoned_homes(const std::string& prefix) {
  fs::path directory;
  try {
    directory = temporary_directory();
  } catch (const std::system_error&) {
    return;
  }
  const std::wstring wide_prefix = windows::to_wide(prefix);
  const std::size_t home_length = wide_prefix.size() + kUniqueLength;
  std::vector<std::wstring> homes;
  WIN32_FIND_DATAW entry;
  const HANDLE listing =
      ::FindFirstFileExW((directory / (wide_prefix + L"*" + std::wstring(kLockSuffix))).c_str(),
                         FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (listing == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring_view name = entry.cFileName;
    if (name.size() == home_length + kLockSuffix.size() && name.starts_with(wide_prefix) &&
        name.ends_with(kLockSuffix) && !is_directory(entry.dwFileAttributes) &&
        !is_link(entry.dwFileAttributes)) {
      homes.emplace_back(name.substr(0, home_length));
    }
  } while (::FindNextFileW(listing, &entry));
  ::FindClose(listing);
  for (const std::wstring& name : homes) {
    const fs::path home = directory / name;
    // Held open by its owner, which still runs.
    const UniqueHandle lock = open_lock(lock_of(home), OPEN_EXISTING);
    if (!lock.valid()) continue;
    // Only a folder counts as the home; anything else of that name stays.
    const DWORD attributes = ::GetFileAttributesW(home.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (!is_directory(attributes) || is_link(attributes))) {
      continue;
    }
    if (remove_tree(home)) delete_on_close(lock);
  }
}

}  // namespace platform
