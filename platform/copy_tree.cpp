// The walk of a tree copy, the same on every system; how one regular file is copied is each
// system's (posix/copy_file.cpp, windows/copy_file.cpp). The walk keeps its folders still to copy
// on the heap, so a tree of any depth costs no stack; an entry whose path grows past what the
// system takes is left out, with the system's reason.

#include "platform/copy_tree.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/path_text.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// Why an entry that is no folder, link or regular file is left out; empty for those.
std::string special_kind(fs::file_type type) {
  switch (type) {
    case fs::file_type::fifo:
      return "a FIFO, left out unopened";
    case fs::file_type::socket:
      return "a socket, left out";
    case fs::file_type::character:
      return "a character device, left out unopened";
    case fs::file_type::block:
      return "a block device, left out unopened";
    case fs::file_type::directory:
    case fs::file_type::symlink:
    case fs::file_type::regular:
      return "";
    default:
      return "a file of a kind the copy does not know, left out unopened";
  }
}

class Copy {
 public:
  Copy(fs::path from, fs::path to, std::uintmax_t budget)
      : from_(std::move(from)), to_(std::move(to)), budget_(budget) {}

  TreeCopy run() {
    std::vector<fs::path> folders{fs::path()};  // relative to both roots
    while (!folders.empty()) {
      const fs::path folder = std::move(folders.back());
      folders.pop_back();
      for (const fs::path& name : names_in(folder)) {
        const fs::path relative = folder / name;
        if (copy_entry(relative)) folders.push_back(relative);
      }
    }
    return std::move(result_);
  }

 private:
  std::vector<fs::path> names_in(const fs::path& folder) {
    std::vector<fs::path> names;
    std::error_code error;
    for (fs::directory_iterator it(from_ / folder, error), end; !error && it != end;
         it.increment(error)) {
      names.push_back(it->path().filename());
    }
    if (error) leave_out(folder.empty() ? fs::path(".") : folder, error.message());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Copies one entry; whether it is a folder whose entries are to be copied too.
  bool copy_entry(const fs::path& relative) {
    const fs::path source = from_ / relative;
    const fs::path target = to_ / relative;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(source, error);
    if (error) return leave_out(relative, error.message());
    if (const std::string kind = special_kind(status.type()); !kind.empty()) {
      return leave_out(relative, kind);
    }
    if (fs::is_directory(status)) {
      fs::create_directory(target, error);
      return error ? leave_out(relative, error.message()) : true;
    }
    if (fs::is_symlink(status)) {
      fs::copy_symlink(source, target, error);
      return error ? leave_out(relative, error.message()) : false;
    }
    const detail::FileCopy file =
        detail::copy_regular_file(source, target, budget_ - result_.data_bytes, budget_);
    result_.data_bytes += file.data_bytes;
    return file.left_out_because.empty() ? false : leave_out(relative, file.left_out_because);
  }

  bool leave_out(const fs::path& relative, std::string why) {
    result_.left_out.push_back({relative, std::move(why)});
    return false;
  }

  fs::path from_;
  fs::path to_;
  std::uintmax_t budget_;
  TreeCopy result_;
};

}  // namespace

TreeCopy copy_tree(const fs::path& from, const fs::path& to, std::uintmax_t budget) {
  std::error_code error;
  if (!fs::create_directory(to, error)) {
    throw std::system_error(error ? error : std::make_error_code(std::errc::file_exists),
                            "failed to make " + utf8_of(to));
  }
  fs::permissions(to, fs::perms::owner_all, error);
  return Copy(from, to, budget).run();
}

}  // namespace platform
