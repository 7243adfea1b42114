// The one shell command that reruns zib by hand as a check ran it, for the report: zib's home set
// up as the check left it for zib (the live instance planted, what an earlier run wrote), an empty
// working folder, the environment edits, the payload on stdin; the command exits as zib exits.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command.h"
#include "platform/run.h"

namespace frame {

// `word` as a POSIX shell reads it back as one word: in single quotes unless it needs none.
std::string shell_word(std::string_view word);

// The command's environment edits in the order env takes them: every removal before the first
// assignment.
std::vector<platform::EnvEdit> edits_in_env_order(const platform::Command& command);

// The command for `command` run with `payload` on its standard input, in the working folder
// `working_directory`, with `home` as it is now. The rerun makes a fresh folder under $TMPDIR
// (zib-check-rerun-XXXXXX, kept afterwards and named in $rerun) holding home/ and work/, which
// stand for `home` and `working_directory` wherever the payload, an environment edit or a file
// of the home names them. A POSIX shell command: it runs in sh, bash and zsh alike.
// A payload the check wrote in two pieces (`limits`) goes in the same two pieces, with a `sleep`
// of the same pause between them. The shell cannot wait, as the check does, until zib has read the
// first piece: a zib that starts slower than the pause may find both pieces there when rerun.
std::string reproduction(const platform::Command& command, std::string_view payload,
                         const std::filesystem::path& home,
                         const std::filesystem::path& working_directory,
                         const platform::RunLimits& limits);

}  // namespace frame
