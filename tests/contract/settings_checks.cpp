// Contract checks across the settings users run zib in. The offline checks give zib one setting:
// a home of ASCII letters that exists, on the file system of TMPDIR, the suite's locale, a clean
// home and a working folder it may write to. Users have others, and each one here is held to the
// promises of the four checks as the host runs zib: a clean startup gets the auto-pick context,
// the rejections say nothing of auto-pick and do not crash, and the working folder, the user's
// project, is left as it was. Each check is a table of settings; a setting this system cannot
// make is named when the check ends, skipped, once every other setting has held.

#include "contract/settings_checks.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <limits>
#include <locale>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "contract/host_session.h"
#include "contract/settings_system.h"
#include "frame/failure.h"
#include "frame/hook_vocabulary.h"
#include "frame/isolation.h"
#include "frame/live_instance.h"
#include "platform/environment.h"
#include "platform/path_text.h"
#include "platform/temp_home.h"

namespace contract {

namespace {

namespace fs = std::filesystem;
using frame::fail;
using frame::shown_or_empty;
using frame::SourcePlace;
using frame::TestCase;
using frame::TestIsolation;

// ---------------------------------------------------------------------------------------------
// One user's machine
// ---------------------------------------------------------------------------------------------

// Where one setting runs its sessions, laid out in the test's temporary home.
struct Machine {
  std::string name;    // the setting, as a failure names it after "with "
  fs::path user_home;  // HOME and USERPROFILE, where the host keeps its .claude
  fs::path project;    // the working folder, which the event names
  HostSetting setting;
  const ReadOnlyFolder* read_only_project = nullptr;
};

fs::path qel_home_of(const Machine& machine) {
  return machine.setting.qel_home.value_or(machine.user_home);
}

void make_folders(const fs::path& path, SourcePlace where = SourcePlace::here()) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) fail("failed to create " + platform::utf8_of(path) + ": " + error.message(), where);
}

void write_bytes(const fs::path& path, std::string_view bytes,
                 SourcePlace where = SourcePlace::here()) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file.flush()) fail("failed to write " + platform::utf8_of(path), where);
}

// A machine whose home and project folder are made under `row`, the folder of one setting.
Machine machine_in(const fs::path& row, std::string name) {
  Machine machine{std::move(name), row / "home", row / "project", {}};
  make_folders(machine.user_home);
  make_folders(machine.project);
  return machine;
}

// The settings of one check: those this system cannot make are told when the check ends.
class SettingsNotRun {
 public:
  void add(std::string_view setting, std::string_view reason) {
    reasons_ += (reasons_.empty() ? "" : "; ") + std::string(setting) + ": " + std::string(reason);
  }
  // Ends the test as skipped when a setting could not be made, every other one having held.
  void report() const {
    if (!reasons_.empty()) frame::skip("the other settings held; not made here: " + reasons_);
  }

 private:
  std::string reasons_;
};

// ---------------------------------------------------------------------------------------------
// The working folder, as the user left it
// ---------------------------------------------------------------------------------------------

// Every entry under a folder by its relative path: its kind, size and time of last change.
using Listing = std::map<std::string, std::string>;

Listing listing_of(const fs::path& folder) {
  Listing listing;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::file_status status = it->symlink_status(error);
    std::string state = fs::is_directory(status) ? "folder" : "file";
    if (fs::is_regular_file(status)) {
      state += " " + std::to_string(it->file_size(error)) + " " +
               std::to_string(static_cast<long long>(  // libc++ counts it in 128 bits
                   it->last_write_time(error).time_since_epoch().count()));
    }
    listing[fs::relative(it->path(), folder, error).generic_string()] = state;
  }
  return listing;
}

// What changed between two listings, or nothing.
std::optional<std::string> change_between(const Listing& before, const Listing& after) {
  for (const auto& [path, state] : after) {
    const auto earlier = before.find(path);
    if (earlier == before.end()) return "zib added " + path;
    if (earlier->second != state) return "zib changed " + path;
  }
  for (const auto& [path, state] : before) {
    if (!after.contains(path)) return "zib removed " + path;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// The sessions every setting is held to
// ---------------------------------------------------------------------------------------------

HostRun run_session(const Machine& machine, const HostEvent& event) {
  HostHook hook = host_hook(machine.user_home, event);
  in_setting(hook.command, machine.setting);
  if (event.source == "clear") as_on_the_clear_path(hook.command);
  if (machine.read_only_project == nullptr) return run_as_the_host(hook.command, hook.payload);
  return run_as_the_host(machine.read_only_project->applied_to(hook.command), hook.payload);
}

void require_no_crash(const HostRun& run, const std::string& rejection) {
  if (!run.output.status.crashed()) return;
  fail(rejection +
       " must not crash: the four checks promise the rejection ends without one; got "
       "status=" +
       run.output.status.describe() + "\nstderr:\n" + shown_or_empty(run.output.err.bytes()));
}

void require_left_alone(const Machine& machine, const Listing& before, std::string_view session) {
  if (const std::optional<std::string> change =
          change_between(before, listing_of(machine.project))) {
    fail("with " + machine.name + ", " + std::string(session) +
         " must leave the working folder as it found it: a hook runs in the user's project "
         "folder, which it must not litter; " +
         *change);
  }
}

// A clean startup gets the auto-pick context as in the suite's own setting (`control`); the
// mireth-wrapper and clear rejections say nothing of auto-pick and do not crash; none of the three
// changes the working folder. A clear finds the live instance where the setting planted one.
void holds_the_promises(const Machine& machine, const HostRun& control) {
  const InProjectFolder in_project(machine.project);
  const Listing before = listing_of(machine.project);

  require_auto_pick_as_at_startup(
      run_session(machine, kStartup), control,
      "with " + machine.name +
          ", a clean startup must get the auto-pick context as in the suite's own setting: the "
          "four checks promise it at a clean startup, and users run zib in this setting");
  require_left_alone(machine, before, "a clean startup");

  const std::string wrapper = "with " + machine.name + ", the mireth-wrapper rejection";
  const HostRun wrapped = run_session(machine, {"startup", "mireth"});
  require_no_crash(wrapped, wrapper);
  require_no_mention_of_auto_pick(wrapped, wrapper);
  require_left_alone(machine, before, "the mireth-wrapper rejection");

  const std::string clear = "with " + machine.name + ", the source=clear rejection";
  const HostRun cleared = run_session(machine, kClear);
  require_no_crash(cleared, clear);
  require_no_mention_of_auto_pick(cleared, clear);
  require_left_alone(machine, before, "the source=clear rejection");
}

void plant_live_instance(const Machine& machine) {
  frame::write_live_instance(qel_home_of(machine), kLiveInstanceId, kSessionId);
}

// ---------------------------------------------------------------------------------------------
// Paths
// ---------------------------------------------------------------------------------------------

struct PathForm {
  std::string_view what;
  std::string_view letters;
};

constexpr std::array<PathForm, 5> kPathForms{{
    {"a space", " "},
    {"an apostrophe", "'"},
    {"a double quote", "\""},
    {"a backslash", "\\"},
    {"letters beyond ASCII", "\xC3\xBC \xC3\x98 \xE5\x90\x8D"},  // ü Ø 名
}};

// `letters` between two words, as the folders of a setting are named: Jane'Doe.
std::string with_letters(std::string_view before, std::string_view letters,
                         std::string_view after) {
  std::string name(before);
  name += letters;
  name += after;
  return name;
}

// Long enough that the event, which names the project folder twice, passes 1 KB.
constexpr std::size_t kLongPathFolders = 4;
constexpr std::size_t kLongPathFolderName = 130;

// Where the system has short names (Windows), a home and project folder given by them, as a user's
// profile folder with a space, C:\Users\Jane Doe, may reach a program as C:\Users\JANEDO~1.
void holds_the_promises_by_short_names(const fs::path& row, const HostRun& control,
                                       SettingsNotRun& not_run) {
  Machine machine{"", row / "Jane Doe", row / "my project", {}};
  make_folders(machine.user_home);
  make_folders(machine.project);
  const std::optional<fs::path> home = short_name_of(machine.user_home);
  const std::optional<fs::path> project = short_name_of(machine.project);
  if (!home || !project) {
    if (!system_has_short_names()) return;
    not_run.add("short names", "the file system gives these folders no short names");
    return;
  }
  machine.name = "the home and the project folder by their short names (" +
                 platform::utf8_of(*home) + ", " + platform::utf8_of(*project) + ")";
  machine.user_home = *home;
  machine.project = *project;
  plant_live_instance(machine);
  holds_the_promises(machine, control);
}

constexpr TestCase paths_of_every_form_change_no_answer{
    "paths_of_every_form_change_no_answer", SourcePlace::here(), [] {
      const HostRun control = clean_startup();
      const TestIsolation isolation;
      SettingsNotRun not_run;
      for (std::size_t row = 0; row < kPathForms.size(); ++row) {
        const PathForm& form = kPathForms[row];
        const std::string home = with_letters("Jane", form.letters, "Doe");
        const std::string project = with_letters("my", form.letters, "project");
        const std::string temporary_name = with_letters("tmp", form.letters, "folder");
        const fs::path folder = isolation.home() / std::to_string(row);
        std::string name =
            with_letters("the home, the project folder and TMPDIR named with ", form.what, " (");
        for (const std::string* part : {&home, &project}) name += *part + ", ";
        name += temporary_name + ")";
        Machine machine{std::move(name),
                        folder / platform::path_from_utf8(home),
                        folder / platform::path_from_utf8(project),
                        {}};
        const fs::path temporary = folder / platform::path_from_utf8(temporary_name);
        // Where the letters separate folders (a backslash, on Windows), no file name holds them.
        if (const fs::path name_as_path = platform::path_from_utf8(temporary_name);
            std::distance(name_as_path.begin(), name_as_path.end()) != 1) {
          not_run.add(form.what, "the system takes them for a separator between folders");
          continue;
        }
        if (const std::optional<std::string> refused = path_refused_here(temporary)) {
          not_run.add(form.what, *refused);
          continue;
        }
        for (const fs::path& made : {machine.user_home, machine.project, temporary}) {
          make_folders(made);
        }
        machine.setting.temporary_folder = temporary;
        plant_live_instance(machine);
        holds_the_promises(machine, control);
      }

      Machine machine = machine_in(isolation.home() / "long", "");
      for (std::size_t level = 0; level < kLongPathFolders; ++level) {
        machine.project /= std::string(kLongPathFolderName, static_cast<char>('a' + level));
      }
      machine.name = "a project folder " +
                     std::to_string(kLongPathFolders * (kLongPathFolderName + 1)) +
                     " characters below the temporary folder, which the event names twice, making "
                     "it over 1 KB";
      if (const std::optional<std::string> refused = path_refused_here(machine.project)) {
        not_run.add("a long project path", *refused);
      } else {
        make_folders(machine.project);
        plant_live_instance(machine);
        holds_the_promises(machine, control);
      }
      holds_the_promises_by_short_names(isolation.home() / "short", control, not_run);
      not_run.report();
    }};

// ---------------------------------------------------------------------------------------------
// A first run, and TMPDIR on another file system
// ---------------------------------------------------------------------------------------------

// TMPDIR of this process pointed elsewhere for as long as this lives, where a temporary folder
// of the platform's is to be made or swept.
class TemporaryDirectoryAt {
 public:
  explicit TemporaryDirectoryAt(const fs::path& folder) : previous_(platform::get_env("TMPDIR")) {
    (void)platform::set_env("TMPDIR", platform::utf8_of(folder));
  }
  ~TemporaryDirectoryAt() {
    (void)(previous_ ? platform::set_env("TMPDIR", *previous_) : platform::unset_env("TMPDIR"));
  }
  TemporaryDirectoryAt(const TemporaryDirectoryAt&) = delete;
  TemporaryDirectoryAt& operator=(const TemporaryDirectoryAt&) = delete;

 private:
  std::optional<std::string> previous_;
};

// Where a second file system usually is: tmpfs, as TMPDIR often is.
constexpr std::array<std::string_view, 1> kOtherFileSystems{"/dev/shm"};
constexpr const char* kOtherTemporaryPrefix = "zib-check-tmp-";

// A private folder on another file system than `home`'s, removed when the test ends.
class FolderOnAnotherFileSystem {
 public:
  explicit FolderOnAnotherFileSystem(const fs::path& home) {
    for (const std::string_view candidate : kOtherFileSystems) {
      std::error_code error;
      if (!fs::is_directory(candidate, error)) continue;
      const TemporaryDirectoryAt at(candidate);
      platform::sweep_abandoned_homes(kOtherTemporaryPrefix);
      try {
        folder_.emplace(kOtherTemporaryPrefix);
      } catch (const std::system_error&) {
        continue;
      }
      if (apart_from(home)) return;
      folder_.reset();
    }
  }

  // The folder, when there is another file system here.
  [[nodiscard]] std::optional<fs::path> path() const {
    return folder_ ? std::optional<fs::path>(folder_->path()) : std::nullopt;
  }

 private:
  // Whether a file cannot move from the folder into `home` by renaming, as across file systems.
  [[nodiscard]] bool apart_from(const fs::path& home) const {
    const fs::path probe = folder_->path() / "probe";
    write_bytes(probe, "");
    std::error_code error;
    fs::rename(probe, home / "probe", error);
    std::error_code ignored;
    fs::remove(home / "probe", ignored);
    return error == std::errc::cross_device_link;
  }

  std::optional<platform::TempHome> folder_;
};

constexpr TestCase first_run_and_split_file_systems_change_no_answer{
    "first_run_and_split_file_systems_change_no_answer", SourcePlace::here(), [] {
      const HostRun control = clean_startup();
      const TestIsolation isolation;
      SettingsNotRun not_run;

      Machine split = machine_in(isolation.home() / "split", "");
      const FolderOnAnotherFileSystem elsewhere(split.user_home);
      if (const std::optional<fs::path> temporary = elsewhere.path()) {
        split.name = "TMPDIR on another file system than the home (in " +
                     platform::utf8_of(temporary->parent_path()) + ")";
        split.setting.temporary_folder = *temporary;
        plant_live_instance(split);
        holds_the_promises(split, control);
      } else {
        not_run.add("TMPDIR on another file system than the home",
                    "no second file system here (/dev/shm missing, or on the home's own)");
      }

      Machine first = machine_in(isolation.home() / "first", "QEL_HOME not made yet, a first run");
      first.setting.qel_home = first.user_home / ".qel";
      holds_the_promises(first, control);

      Machine deeper = machine_in(isolation.home() / "deeper",
                                  "QEL_HOME and its parent not made yet, a first run");
      deeper.setting.qel_home = deeper.user_home / ".local" / "share" / "qel";
      holds_the_promises(deeper, control);

      Machine bare = machine_in(isolation.home() / "bare", "a QEL_HOME of its own without zibery");
      bare.setting.qel_home = bare.user_home / ".qel";
      make_folders(*bare.setting.qel_home);
      holds_the_promises(bare, control);

      not_run.report();
    }};

// ---------------------------------------------------------------------------------------------
// Locales
// ---------------------------------------------------------------------------------------------

struct LocaleSetting {
  std::string_view what;
  std::string_view name;
  bool installed;  // as the setting needs it
};

constexpr std::array<LocaleSetting, 3> kLocales{{
    {"a locale that is not installed", "xx_XX.UTF-8", false},
    {"the C locale", "C", true},
    {"a locale whose characters are not UTF-8", "en_US.ISO-8859-1", true},
}};

bool installed_here(std::string_view name) {
  try {
    (void)std::locale(std::string(name));
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

constexpr TestCase locales_change_no_answer{
    "locales_change_no_answer", SourcePlace::here(), [] {
      const HostRun control = clean_startup();
      const TestIsolation isolation;
      SettingsNotRun not_run;
      for (std::size_t row = 0; row < kLocales.size(); ++row) {
        const LocaleSetting& locale = kLocales[row];
        const std::string name(locale.name);
        if (installed_here(name) != locale.installed) {
          not_run.add(locale.what,
                      locale.installed
                          ? name + " is not installed here (scripts/install-deps makes it)"
                          : name + " is installed here");
          continue;
        }
        Machine machine = machine_in(isolation.home() / std::to_string(row),
                                     std::string(locale.what) + " (LANG and LC_ALL " + name + ")");
        machine.setting.locale = name;
        plant_live_instance(machine);
        holds_the_promises(machine, control);
      }
      not_run.report();
    }};

// ---------------------------------------------------------------------------------------------
// Damaged state in the home
// ---------------------------------------------------------------------------------------------

// An info.json naming the session as live, of a process id that no process has.
std::string record_of_a_stale_process() {
  namespace field = vocabulary::record;
  nlohmann::ordered_json record;
  record[field::kInstanceId] = kLiveInstanceId;
  record[field::kStarted] = field::kAStartTime;
  record[field::kMode] = field::kListening;
  record[field::kPid] = std::numeric_limits<std::int32_t>::max();
  record[field::kSessionId] = kSessionId;
  record[field::kState] = field::kLive;
  record[field::kParentPid] = std::numeric_limits<std::int32_t>::max();
  return record.dump();
}

struct Damage {
  std::string_view what;
  void (*inflict)(const fs::path& instance);  // given the planted instance's folder
};

constexpr std::array<Damage, 5> kDamages{{
    {"an empty info.json",
     [](const fs::path& instance) { write_bytes(instance / vocabulary::record::kFile, ""); }},
    {"a half-written info.json",
     [](const fs::path& instance) {
       // Cut in its middle, as a writer stopped half-way leaves it.
       const std::string whole = record_of_a_stale_process();
       write_bytes(instance / vocabulary::record::kFile, whole.substr(0, whole.size() / 2));
     }},
    {"an info.json that cannot be read, a folder in its place",
     [](const fs::path& instance) {
       std::error_code error;
       fs::remove(instance / vocabulary::record::kFile, error);
       make_folders(instance / vocabulary::record::kFile);
     }},
    {"the info.json of a process that has ended",
     [](const fs::path& instance) {
       write_bytes(instance / vocabulary::record::kFile, record_of_a_stale_process());
     }},
    {"a zibery that is a file",
     [](const fs::path& instance) {
       const fs::path zibery = instance.parent_path();
       std::error_code error;
       fs::remove_all(zibery, error);
       write_bytes(zibery, "");
     }},
}};

constexpr TestCase damaged_state_in_the_home_changes_no_answer{
    "damaged_state_in_the_home_changes_no_answer", SourcePlace::here(), [] {
      const HostRun control = clean_startup();
      const TestIsolation isolation;
      for (std::size_t row = 0; row < kDamages.size(); ++row) {
        const Damage& damage = kDamages[row];
        const Machine machine =
            machine_in(isolation.home() / std::to_string(row),
                       std::string(damage.what) + " in the home, for the cleared session");
        plant_live_instance(machine);
        damage.inflict(qel_home_of(machine) / vocabulary::record::kFolder / kLiveInstanceId);
        holds_the_promises(machine, control);
      }
    }};

// ---------------------------------------------------------------------------------------------
// The working folder
// ---------------------------------------------------------------------------------------------

constexpr TestCase working_folder_is_left_alone_even_read_only{
    "working_folder_is_left_alone_even_read_only", SourcePlace::here(), [] {
      const HostRun control = clean_startup();
      const TestIsolation isolation;
      SettingsNotRun not_run;

      const Machine kept = machine_in(
          isolation.home() / "kept", "a project folder holding the user's files (.git, README.md)");
      make_folders(kept.project / ".git");
      write_bytes(kept.project / ".git" / "HEAD", "ref: refs/heads/main\n");
      write_bytes(kept.project / "README.md", "# my project\n");
      plant_live_instance(kept);
      holds_the_promises(kept, control);

      Machine locked = machine_in(isolation.home() / "locked", "");
      const ReadOnlyFolder read_only(locked.project);
      if (const std::optional<std::string>& unavailable = read_only.unavailable()) {
        not_run.add("a project folder zib cannot write to", *unavailable);
      } else {
        locked.name = "a project folder zib cannot write to";
        locked.read_only_project = &read_only;
        plant_live_instance(locked);
        holds_the_promises(locked, control);
      }
      not_run.report();
    }};

constexpr std::array<const TestCase*, 5> kSettingsTable{
    &damaged_state_in_the_home_changes_no_answer,
    &first_run_and_split_file_systems_change_no_answer,
    &locales_change_no_answer,
    &paths_of_every_form_change_no_answer,
    &working_folder_is_left_alone_even_read_only,
};
static_assert(frame::in_name_order(kSettingsTable), "the test table is kept in name order");

}  // namespace

std::span<const TestCase* const> settings_checks() { return kSettingsTable; }

}  // namespace contract
