/*
 * Lays a small folder tree and two files into a test's home with plain filesystem calls. The
 * folders come first, then the empty marker, then the JSON record, since each write needs its
 * parent folder in place. Every helper takes the caller's place and throws through fail on an
 * error, so a step that fails ends the sequence and leaves the earlier ones on disk.
 */
#include "frame/live_instance.h"

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "frame/hook_vocabulary.h"
#include "platform/path_text.h"
#include "platform/self_path.h"

namespace frame {

namespace fs = std::filesystem;

namespace {

// What the fixture writes is readable by zib whatever the umask the program was started with.
constexpr fs::perms kFixtureDirectoryMode = fs::perms::owner_all | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec;
constexpr fs::perms kFixtureFileMode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// Sets the mode after creation because the umask cuts the mode a new item gets: under umask 077 a
// file would start as 0600, and this makes it 0644.
void set_mode(const fs::path& path, fs::perms mode, SourcePlace where) {
  std::error_code error;
  fs::permissions(path, mode, error);
  if (error) {
    fail("failed to set the permissions of " + platform::utf8_of(path) + ": " + error.message(),
         where);
  }
}

// Creates `path` and every missing parent below `home`; folders that exist already are accepted.
void create_directories_in(const fs::path& home, const fs::path& relative, SourcePlace where) {
  fs::path path = home;
  for (const fs::path& part : relative) {
    path /= part;
    std::error_code error;
    // An existing folder gives false with no error, so it keeps the mode it had; only a folder
    // made here gets the fixture's.
    if (fs::create_directory(path, error)) set_mode(path, kFixtureDirectoryMode, where);
    if (error) fail("failed to create " + platform::utf8_of(path) + ": " + error.message(), where);
  }
}

// Writes `bytes` to `path` directly (created or truncated), never through a temporary file.
void write_file(const fs::path& path, std::string_view bytes, SourcePlace where) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing pushes buffered bytes out, so a full disk shows here and not unseen in the
  // destructor. A failed open also ends up here, as the stream stays failed.
  if (!file.flush()) {
    fail("failed to write " + platform::utf8_of(path) + ": " +
             std::generic_category().message(errno),
         where);
  }
  set_mode(path, kFixtureFileMode, where);
}

}  // namespace

void write_live_instance(const fs::path& home, std::string_view instance_id,
                         std::string_view session_id, SourcePlace where) {
  namespace field = vocabulary::record;
  const fs::path instance = fs::path(field::kFolder) / platform::path_from_utf8(instance_id);
  create_directories_in(home, instance, where);
  const fs::path directory = home / instance;
  write_file(directory / field::kReadyFile, "", where);

  const auto parent_pid = static_cast<std::uint32_t>(platform::process_id());
  // The ordered type keeps the fields in the order they are assigned; plain json would sort them
  // by name.
  nlohmann::ordered_json record;
  record[field::kInstanceId] = instance_id;
  record[field::kStarted] = field::kAStartTime;
  record[field::kMode] = field::kListening;
  record[field::kPid] = static_cast<std::uint32_t>(platform::process_id());
  record[field::kSessionId] = session_id;
  record[field::kState] = field::kLive;
  record[field::kParentPid] = parent_pid;
  std::string serialised;
  try {
    // dump throws on a string that is not valid UTF-8, which either id could be.
    serialised = record.dump();
  } catch (const nlohmann::json::exception& e) {
    fail(std::string("failed to serialise the live-instance record: ") + e.what(), where);
  }
  write_file(directory / field::kFile, serialised, where);
}

}  // namespace frame
