// Windows speaks UTF-16; the layer's interface speaks bytes. The two convert through WTF-8, UTF-8
// extended to unpaired surrogates, so that any string the system hands out comes back to it
// unchanged: a variable's value restored, a path reopened.
#pragma once

#include <string>
#include <string_view>

namespace platform::windows {

[[nodiscard]] std::wstring to_wide(std::string_view bytes);
[[nodiscard]] std::string from_wide(std::wstring_view wide);

}  // namespace platform::windows
