// The SHA-256 of a file, and the record of the check programs' digests made when they were
// built: a program that was changed since (by accident, or by a zib that overwrote it) is not
// run.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace runner {

// The digests file's name, beside the check programs.
inline constexpr const char* kDigestsFile = "zib-auto-pick.digests";

// The lowercase hex SHA-256 of the file's bytes; nullopt when it cannot be read.
[[nodiscard]] std::optional<std::string> file_sha256(const std::filesystem::path& file);

// The SHA-256 of `bytes` in lowercase hex.
[[nodiscard]] std::string sha256_hex(const std::string& bytes);

// The record's lines "SHA256  name", by name; nullopt when it cannot be read.
[[nodiscard]] std::optional<std::map<std::string, std::string>> read_digests(
    const std::filesystem::path& file);

}  // namespace runner
