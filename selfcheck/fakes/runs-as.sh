#!/bin/sh
# Runs the command line that follows under the conditions a caller may impose: $RUN_AS_UMASK as
# its umask, $RUN_AS_IGNORE_SIGCHLD=1 for SIGCHLD ignored, $RUN_AS_DIRECTORY as its working
# directory, $RUN_AS_OPEN_DESCRIPTOR=1 for an extra descriptor 9 that must not reach zib, and
# $RUN_AS_MEMORY_LIMIT_KIB as the limit on its address space.
[ -n "${RUN_AS_UMASK:-}" ] && umask "$RUN_AS_UMASK"
[ "${RUN_AS_IGNORE_SIGCHLD:-}" = 1 ] && trap '' CHLD
[ -n "${RUN_AS_DIRECTORY:-}" ] && { cd "$RUN_AS_DIRECTORY" || exit 126; }
[ "${RUN_AS_OPEN_DESCRIPTOR:-}" = 1 ] && exec 9</dev/null
# shellcheck disable=SC3045 # every sh the fakes run under (dash, bash, busybox) has ulimit -v
[ -n "${RUN_AS_MEMORY_LIMIT_KIB:-}" ] && ulimit -v "$RUN_AS_MEMORY_LIMIT_KIB"
exec "$@"
