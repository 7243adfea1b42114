// The live-instance fixture: a running, ready instance of zib planted in a test's home, as zib
// finds one when a session it serves is cleared.
#pragma once

#include <filesystem>
#include <string_view>

#include "frame/failure.h"

namespace frame {

// Plants zibery/<instance_id>/ready (empty, written first) and zibery/<instance_id>/info.json in
// `home`, whose process ids are this program's own, alive for the whole run. Any failure ends the
// test at `where`.
void write_live_instance(const std::filesystem::path& home, std::string_view instance_id,
                         std::string_view session_id, SourcePlace where = SourcePlace::here());

}  // namespace frame
