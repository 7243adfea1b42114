// What Windows takes from a command, as the system reads it: the program's file, looked for along
// PATH; the command line, one string its C runtime splits back into the words; and the
// environment block. All but find_program are pure, so that checks can put cases to them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::windows {

// The files `program` may be, in the order they are tried: the first that exists is the one.
// A name with a folder in it (a separator or a drive) is taken as it is; a bare name is looked for
// in the folders of `search_path` (PATH's value) only, never in the working directory or this
// program's folder, where Windows would look first. A name without an extension is taken as a
// program's first (an installer may put a script of the same name beside it).
[[nodiscard]] std::vector<std::wstring> program_candidates(std::string_view program,
                                                           std::wstring_view search_path);

// The first of the candidates along this process's PATH that is a file; nothing when none is.
[[nodiscard]] std::optional<std::wstring> find_program(std::string_view program);

// The words joined into one line that the C runtime's parser (and CommandLineToArgvW) reads back
// as the same words.
[[nodiscard]] std::wstring command_line(const std::vector<std::string>& argv);

// "NAME=value" entries as CreateProcessW takes them: sorted by name regardless of case, as
// Windows keeps them, each ended by a NUL, and the block by one more.
[[nodiscard]] std::wstring environment_block(const std::vector<std::string>& entries);

}  // namespace platform::windows
