// The record of the last run's failed checks, which --rerun-failed reruns: one full check name a
// line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "settings.h"

namespace runner {

// Where the record lies when none is named: in the user's cache folder (XDG_CACHE_HOME, else
// ~/.cache; on Windows, LOCALAPPDATA).
[[nodiscard]] std::filesystem::path default_record(const Environment& environment);

// The failed checks' full names, or none when there is no record.
[[nodiscard]] std::optional<std::vector<std::string>> read_record(
    const std::filesystem::path& record);

// Replaces the record with `failed`, whole or not at all; a record that cannot be written is
// no reason to fail a run.
void write_record(const std::filesystem::path& record, const std::vector<Check>& failed);

}  // namespace runner
