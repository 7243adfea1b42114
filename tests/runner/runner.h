// The runner: lists the checks of the two check programs that the settings select, runs each in
// a program of its own under the time limit, several side by side, and prints each verdict in
// run order as soon as it and every one before it are done; then the summary. Returns the exit
// status: 0 every check passed, 101 one failed or ran out of time, 2 a wrong command line or
// setting, 3 the check programs cannot run. An interruption unwinds (platform::Interrupted) after
// the checks it was passed on to have ended (a second one kills them at once) and each has been
// named as interrupted.
#pragma once

#include <string>
#include <vector>

namespace runner {

// `arguments` is the command line, argv[0] first; `version` the runner's version.
[[nodiscard]] int run(const std::vector<std::string>& arguments, const std::string& version);

}  // namespace runner
