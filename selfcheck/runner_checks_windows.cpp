// The runner's checks against a zib that turns on what runs it are POSIX's
// (runner_checks_posix.cpp): Windows has no signal to stop or end a program with from inside its
// job that the runner would not see as the job's end, and the job holds whatever zib starts.
