// Temporary homes on Windows. Each is a folder <prefix>XXXXXX under the user's temporary folder,
// open to its owner alone, with a lock file <prefix>XXXXXX.lock beside it. The owner keeps the lock
// file open without sharing for the home's whole life; the system closes it when the owner dies,
// however it dies, and only then can a later sweep open it: that is how an abandoned home shows.
// The lock file is made first and removed last, so a home never lacks its lock while it exists.
// The sweep trusts only a lock file that is a file of this user's with one name, reached without
// following a link, and a home that is a folder of this user's.

// rand_s: the system's random numbers, for unpredictable names. The C runtime's own macro.
#define _CRT_RAND_S  // NOLINT(bugprone-reserved-identifier)
#include <windows.h>
#include <cstdlib>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "error.h"
#include "platform/path_text.h"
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

// One of the current user's SIDs, from its token: who it is (TokenUser), or who owns what it makes
// (TokenOwner: an administrator's objects belong to the Administrators group). Empty when the
// token cannot be read.
std::vector<char> token_information(TOKEN_INFORMATION_CLASS kind) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  const UniqueHandle owned_token(token);
  DWORD size = 0;
  ::GetTokenInformation(token, kind, nullptr, 0, &size);
  std::vector<char> information(size);
  if (size == 0 || !::GetTokenInformation(token, kind, information.data(), size, &size)) return {};
  return information;
}

// Full control for the current user alone, passed on to everything made inside, and nothing
// inherited from the temporary folder: the Windows form of mode 0700.
class PrivateSecurity {
 public:
  PrivateSecurity() {
    std::vector<char> user = token_information(TokenUser);
    wchar_t* sid = nullptr;
    if (user.empty() ||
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

// Whether the file or folder open as `handle` belongs to the current user, as what it makes does.
bool owned_by_this_user(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const std::vector<char> user = token_information(TokenUser);
  const std::vector<char> default_owner = token_information(TokenOwner);
  const bool owned =
      (!user.empty() &&
       ::EqualSid(owner, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid)) ||
      (!default_owner.empty() &&
       ::EqualSid(owner, reinterpret_cast<const TOKEN_OWNER*>(default_owner.data())->Owner));
  ::LocalFree(descriptor);
  return owned;
}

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

bool last_error_says_gone() {
  const DWORD error = ::GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Whether the open lock file is provably one of this user's homes': a file, not a link, of this
// user's, with no other name (a hard link planted under a lock file's name has two).
bool is_own_lock_file(HANDLE lock) {
  BY_HANDLE_FILE_INFORMATION information{};
  return ::GetFileInformationByHandle(lock, &information) &&
         !is_directory(information.dwFileAttributes) && !is_link(information.dwFileAttributes) &&
         information.nNumberOfLinks == 1 && owned_by_this_user(lock);
}

// Whether `home` is gone, or a folder of this user's that is not a link.
bool is_home_or_gone(const fs::path& home) {
  const UniqueHandle folder(
      ::CreateFileW(home.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder.valid()) return last_error_says_gone();
  BY_HANDLE_FILE_INFORMATION information{};
  return ::GetFileInformationByHandle(folder.get(), &information) &&
         is_directory(information.dwFileAttributes) && !is_link(information.dwFileAttributes) &&
         owned_by_this_user(folder.get());
}

// Whether the entry at `path`, whose attributes were read, is gone; a folder only once it is empty.
// A link (a symbolic link, a junction, a mounted volume) goes itself; what it leads to stays.
bool remove_leaf(const std::wstring& path, DWORD attributes) {
  if (!is_directory(attributes)) return ::DeleteFileW(path.c_str()) != 0;
  return ::RemoveDirectoryW(path.c_str()) != 0;
}

std::vector<std::wstring> names_in(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW entry;
  const HANDLE listing = ::FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &entry,
                                            FindExSearchNameMatch, nullptr, 0);
  if (listing == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring_view name = entry.cFileName;
    if (name != L"." && name != L"..") names.emplace_back(name);
  } while (::FindNextFileW(listing, &entry));
  ::FindClose(listing);
  return names;
}

// Removes `root` and everything under it. The walk keeps its place on the heap, one path that grows
// and shrinks as it goes down and up, so that a tree of any depth goes with a bounded stack, and it
// holds no handle while it goes down.
bool remove_entry(const std::wstring& root) {
  // A folder on the way down: how long its path is, the entries of it still to go, and whether all
  // that went so far went.
  struct Level {
    std::size_t path_length;
    std::vector<std::wstring> left;
    bool complete = true;
  };
  std::wstring path = root;
  std::vector<Level> levels;
  // Reads an entry's attributes, making it writable; nothing when they cannot be read.
  const auto attributes_of = [&path]() -> std::optional<DWORD> {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    return attributes;
  };
  const auto go_down_or_remove = [&](DWORD attributes) {
    if (is_directory(attributes) && !is_link(attributes)) {
      levels.push_back({path.size(), names_in(path), true});
      return true;
    }
    return remove_leaf(path, attributes);
  };
  const std::optional<DWORD> root_attributes = attributes_of();
  if (!root_attributes) return last_error_says_gone();
  if (!go_down_or_remove(*root_attributes)) return false;
  while (!levels.empty()) {
    const std::size_t here = levels.size() - 1;
    Level& level = levels[here];
    path.resize(level.path_length);  // the folder of this level
    if (level.left.empty()) {
      const bool removed = ::RemoveDirectoryW(path.c_str()) != 0 && level.complete;
      levels.pop_back();
      if (levels.empty()) return removed;
      if (!removed) levels.back().complete = false;
      continue;
    }
    path += L'\\';
    path += level.left.back();
    level.left.pop_back();
    // Through the index: going down moves the levels.
    const std::optional<DWORD> attributes = attributes_of();
    const bool removed = attributes ? go_down_or_remove(*attributes) : last_error_says_gone();
    if (!removed) levels[here].complete = false;
  }
  return true;
}

// The temporary directory; nothing, with `error` set, when the system names none.
std::optional<fs::path> find_temporary_directory(std::error_code& error) {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length = ::GetTempPathW(MAX_PATH + 2, buffer);
  if (length == 0 || length > MAX_PATH + 1) {
    error = windows::last_error();
    return std::nullopt;
  }
  fs::path directory = fs::absolute(fs::path(std::wstring(buffer, length)), error);
  if (error) return std::nullopt;
  return directory.has_filename() ? directory : directory.parent_path();
}

}  // namespace

fs::path temporary_directory() {
  std::error_code error;
  std::optional<fs::path> directory = find_temporary_directory(error);
  if (!directory) throw std::system_error(error, "no temporary directory");
  return std::move(*directory);
}

TempHome::TempHome(const std::string& prefix) {
  const fs::path directory = temporary_directory();
  PrivateSecurity security;
  for (;;) {
    home_ = directory / (windows::to_wide(prefix) + unique_suffix());
    UniqueHandle lock = open_lock(lock_of(home_), CREATE_NEW);
    if (!lock.valid()) {
      if (::GetLastError() == ERROR_FILE_EXISTS) continue;
      throw_last_error("failed to create a temporary home in " + utf8_of(directory));
    }
    if (!::CreateDirectoryW(home_.c_str(), security.attributes())) {
      const std::error_code error = windows::last_error();
      delete_on_close(lock);
      if (error.value() == ERROR_ALREADY_EXISTS) continue;  // a stray folder of that name
      throw std::system_error(error, "failed to create a temporary home in " + utf8_of(directory));
    }
    lock_ = reinterpret_cast<std::intptr_t>(lock.release());
    return;
  }
}

TempHome::~TempHome() { (void)remove(); }

bool TempHome::remove() {
  if (lock_ == -1) return removed_;
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the member holds a handle here
  const UniqueHandle lock(reinterpret_cast<HANDLE>(lock_));
  lock_ = -1;
  // A home that could not all go keeps its lock file, so that a later sweep tries again.
  removed_ = remove_tree(home_);
  if (removed_) {
    delete_on_close(lock);
  } else {
    left_behind_.push_back({LeftBehind::Kind::home, home_});
  }
  return removed_;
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

std::vector<LeftBehind> sweep_abandoned_homes(const std::string& prefix) {
  std::error_code error;
  const std::optional<fs::path> found = find_temporary_directory(error);
  if (!found) return {};
  const fs::path& directory = *found;
  const std::wstring wide_prefix = windows::to_wide(prefix);
  const std::size_t home_length = wide_prefix.size() + kUniqueLength;
  std::vector<std::wstring> homes;
  WIN32_FIND_DATAW entry;
  const HANDLE listing =
      ::FindFirstFileExW((directory / (wide_prefix + L"*" + std::wstring(kLockSuffix))).c_str(),
                         FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (listing == INVALID_HANDLE_VALUE) return {};
  do {
    const std::wstring_view name = entry.cFileName;
    if (name.size() == home_length + kLockSuffix.size() && name.starts_with(wide_prefix) &&
        name.ends_with(kLockSuffix) && !is_directory(entry.dwFileAttributes) &&
        !is_link(entry.dwFileAttributes)) {
      homes.emplace_back(name.substr(0, home_length));
    }
  } while (::FindNextFileW(listing, &entry));
  ::FindClose(listing);
  std::vector<LeftBehind> left;
  for (const std::wstring& name : homes) {
    const fs::path home = directory / name;
    // Held open by its owner, which still runs.
    const UniqueHandle lock = open_lock(lock_of(home), OPEN_EXISTING);
    if (!lock.valid() || !is_own_lock_file(lock.get())) continue;
    // Only a folder of this user's counts as the home; anything else of that name stays.
    if (!is_home_or_gone(home)) continue;
    if (remove_tree(home)) {
      delete_on_close(lock);
    } else {
      left.push_back({LeftBehind::Kind::home, home});
    }
  }
  return left;
}

}  // namespace platform
