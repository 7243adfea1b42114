// One regular file of a tree copy on Windows: copied whole when it fits in what is left of the
// budget. A sparse file is copied by its size, as the system's own copy does.

#include <system_error>

#include "platform/copy_tree.h"

namespace platform::detail {

namespace fs = std::filesystem;

FileCopy copy_regular_file(const fs::path& from, const fs::path& to, std::uintmax_t budget_left,
                           std::uintmax_t budget) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(from, error);
  if (error) return {0, error.message()};
  if (size > budget_left) {
    return {0, "its " + std::to_string(size) +
                   " bytes of data would pass what is left of the copy's budget of " +
                   std::to_string(budget) + " bytes"};
  }
  fs::copy_file(from, to, fs::copy_options::none, error);
  if (error) return {0, error.message()};
  return {size, ""};
}

}  // namespace platform::detail
