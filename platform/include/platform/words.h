// Words shown as one line: a command as a note or a reproduce line gives it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// `words` with `separator` between each two of them; an empty list, an empty line.
[[nodiscard]] inline std::string joined(const std::vector<std::string>& words,
                                        std::string_view separator = " ") {
  std::string line;
  for (const std::string& word : words) {
    if (&word != words.data()) line += separator;
    line += word;
  }
  return line;
}

}  // namespace platform
