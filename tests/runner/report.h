// GoogleTest's reports as the runner reads and writes them: the entry of the one check a program
// ran, read from its JSON report; and one report of every check run, merged, in GoogleTest's XML
// or JSON, skips written as GoogleTest writes them so that no dashboard counts them as passed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings.h"

namespace runner {

using Json = nlohmann::ordered_json;

// The testcase entry of a program's JSON report (the last test suite's first), or none when the
// report holds none or cannot be read. Where char is signed (x86), GoogleTest escapes each byte
// above 0x7F of a text on its own (\u00C3\u00AF for the UTF-8 of "ï"); where it is unsigned
// (ARM), it writes the bytes as they are, and the report is UTF-8 already. The report's bytes
// tell the two apart: the first is ASCII throughout.
[[nodiscard]] std::optional<Json> read_report_entry(std::string_view report_bytes);

// GoogleTest's console shows why a check was skipped after a line "FILE:LINE: Skipped":
// (FILE:LINE, the reason), or none.
[[nodiscard]] std::optional<std::pair<std::string, std::string>> skip_note(
    std::string_view console);

// The reason a skipped check gives on its console, or "no reason given".
[[nodiscard]] std::string skip_reason(std::string_view console);

// "no verdict within 2 s, the time limit of a check; ..."
[[nodiscard]] std::string timeout_message(double timeout, bool stopped_cleanly);

// A number of seconds as Python's "{:g}" writes it: "2", "0.5", "120".
[[nodiscard]] std::string seconds_text(double seconds);

// The check as one testcase of the merged report. A timed-out check keeps the run details its
// program wrote; a skipped one gets its reason as GoogleTest's newer reports write it.
// `stopped_cleanly`: whether the program ended of itself when asked, leaving nothing running.
[[nodiscard]] Json timeout_entry(const Check& check, const std::optional<Json>& entry,
                                 double timeout, bool stopped_cleanly);
[[nodiscard]] Json skipped_entry(const Json& entry, std::string_view console);
[[nodiscard]] Json broken_entry(const Check& check, std::string_view console);
// A check fail-fast left out, as GoogleTest reports one: skipped, with the reason.
[[nodiscard]] Json not_run_entry(const Check& check);

// The merged report's text: `entries` is (program, testcase), every iteration's.
[[nodiscard]] std::string json_report(const std::vector<std::pair<std::string, Json>>& entries,
                                      std::optional<long> seed);
[[nodiscard]] std::string xml_report(const std::vector<std::pair<std::string, Json>>& entries,
                                     std::optional<long> seed);

}  // namespace runner
