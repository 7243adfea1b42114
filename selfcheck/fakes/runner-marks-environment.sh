#!/bin/sh
# A runner, as an emulator or valgrind would be: marks the environment with its first argument,
# then runs the command line that follows.
ZIB_RUNNER_MARK=$1
export ZIB_RUNNER_MARK
shift
exec "$@"
