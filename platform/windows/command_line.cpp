/*
 * Builds the wide strings that starting a process needs. For a program, the name is combined with
 * each folder of PATH, and the first result that exists and is no directory wins. The words of a
 * command are quoted one by one and joined with spaces, while environment entries are sorted and
 * packed into one string.
 */
#include "command_line.h"

#include <windows.h>

#include <algorithm>
#include <filesystem>

#include "platform/environment.h"
#include "wide.h"

namespace platform::windows {

namespace {

// One argument as the C runtime's parser reads it back: quoted when it holds blanks or quotes (or
// is empty), with the backslashes before a quote doubled.
std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows: one before a quote becomes three, two for
    // itself and one to escape the quote, while one before a letter stays one.
    text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    text.push_back(c);
  }
  // The closing quote comes next, so an undoubled trailing backslash would escape it.
  text.append(backslashes * 2, L'\\');
  return text + L"\"";
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring_view variable_name(std::wstring_view entry) {
  // Searching from 1 keeps a leading = in the name: =C:=C:\dir gives =C:.
  return entry.substr(0, entry.find(L'=', 1));
}

}  // namespace

std::vector<std::wstring> program_candidates(std::string_view program,
                                             std::wstring_view search_path) {
  const std::wstring name = to_wide(program);
  const bool has_extension = std::filesystem::path(name).has_extension();
  std::vector<std::wstring> candidates;
  const auto add = [&](const std::wstring& path) {
    if (!has_extension) candidates.push_back(path + L".exe");
    candidates.push_back(path);
  };
  if (name.find_first_of(L"\\/:") != std::wstring::npos) {
    add(name);
    return candidates;
  }
  for (std::size_t start = 0; start < search_path.size();) {
    // After the last semicolon find gives npos, which min turns into the end of the text.
    const std::size_t end = std::min(search_path.find(L';', start), search_path.size());
    std::wstring folder(search_path.substr(start, end - start));
    start = end + 1;
    // An empty entry, as in a;;b, has no last character for back() to read.
    if (folder.empty()) continue;
    if (folder.back() != L'\\' && folder.back() != L'/') folder.push_back(L'\\');
    add(folder + name);
  }
  return candidates;
}

std::optional<std::wstring> find_program(std::string_view program) {
  for (std::wstring& candidate :
       program_candidates(program, to_wide(get_env("PATH").value_or("")))) {
    if (is_file(candidate)) return std::move(candidate);
  }
  return std::nullopt;
}

std::wstring command_line(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const std::string& argument : argv) {
    // An empty argument is quoted as two quotes, so line is empty only before the first word.
    if (!line.empty()) line.push_back(L' ');
    line += quoted(to_wide(argument));
  }
  return line;
}

std::wstring environment_block(const std::vector<std::string>& entries) {
  std::vector<std::wstring> wide;
  wide.reserve(entries.size());
  for (const std::string& entry : entries) wide.push_back(to_wide(entry));
  std::sort(wide.begin(), wide.end(), [](const std::wstring& a, const std::wstring& b) {
    const std::wstring_view name_a = variable_name(a);
    const std::wstring_view name_b = variable_name(b);
    // Names alone are compared, since = sorts after digits: as whole entries, A1=x would come
    // before A=x.
    return ::CompareStringOrdinal(name_a.data(), static_cast<int>(name_a.size()), name_b.data(),
                                  static_cast<int>(name_b.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const std::wstring& entry : wide) block += entry + L'\0';
  // With no entries, this supplies the first of the two closing NULs.
  if (wide.empty()) block.push_back(L'\0');
  return block + L'\0';
}

}  // namespace platform::windows
