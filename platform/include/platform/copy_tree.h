// A copy of a tree as its tool left it, for a person to look at, bounded in size whatever the tree
// holds: only folders, links and regular files are copied, regular files within a byte budget and,
// where the system tells where a file's data lies, sparse files as sparse files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// An entry the copy left out, by its path under the tree's root, and why: "a FIFO, left out
// unopened", "its 2097152 bytes of data would pass what is left of the copy's budget of 1048576
// bytes", "Permission denied".
struct LeftOut {
  std::filesystem::path path;
  std::string why;

  friend bool operator==(const LeftOut&, const LeftOut&) = default;
};

struct TreeCopy {
  std::uintmax_t data_bytes = 0;  // of file contents written
  std::vector<LeftOut> left_out;  // in the order met, folders' entries by name
};

// Copies the folder `from` into `to`, which it makes (mode 0700, on Windows as any new folder);
// `to` must not exist. FIFOs, sockets and devices are never opened, and left out; a regular file
// whose data would pass what is left of `budget` is left out, and so, where the system cannot
// copy holes as holes, is a sparse file. Goes on past what it cannot copy, and never follows a
// link. Throws std::system_error only when `to` cannot be made.
TreeCopy copy_tree(const std::filesystem::path& from, const std::filesystem::path& to,
                   std::uintmax_t budget);

namespace detail {

// One regular file, by the copy's rules, into `to`, which it makes. Returns the bytes of data
// written, or why the file was left out (nothing is left at `to` then).
struct FileCopy {
  std::uintmax_t data_bytes = 0;
  std::string left_out_because;  // empty when copied
};
FileCopy copy_regular_file(const std::filesystem::path& from, const std::filesystem::path& to,
                           std::uintmax_t budget_left, std::uintmax_t budget);

}  // namespace detail

}  // namespace platform
