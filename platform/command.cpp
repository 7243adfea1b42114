/*
 * Keeps at most one environment edit per variable and, on request, merges the edits into this
 * process's environment at that moment.
 */
#include "platform/command.h"

#include <algorithm>
#include <string_view>

#include "platform/environment.h"

namespace platform {

Command& Command::edit(EnvEdit change) {
  // Dropping the earlier edit first keeps environment() from emitting one variable twice.
  std::erase_if(env_edits_,
                [&](const EnvEdit& earlier) { return same_env_name(earlier.name, change.name); });
  env_edits_.push_back(std::move(change));
  return *this;
}

std::vector<std::string> Command::environment() const {
  std::vector<std::string> entries;
  for (std::string& entry : environment_entries()) {
    // Windows keeps hidden variables whose names start with '=' (a drive's working directory).
    const std::string_view name = std::string_view(entry).substr(0, entry.find('=', 1));
    const bool edited = std::any_of(env_edits_.begin(), env_edits_.end(), [&](const EnvEdit& edit) {
      return same_env_name(edit.name, name);
    });
    // `name` views `entry`, so the move must come after the comparison.
    if (!edited) entries.push_back(std::move(entry));
  }
  for (const EnvEdit& edit : env_edits_) {
    // A removal adds nothing here: the loop above already left the inherited entry out.
    if (edit.value) entries.push_back(edit.name + "=" + *edit.value);
  }
  return entries;
}

}  // namespace platform
