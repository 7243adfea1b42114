#!/bin/sh
# Records what the suite hands to zib into $ZIB_PROBE_DIR, then lets the reference zib
# ($ZIB_PROBE_REAL, through the emulator in $ZIB_PROBE_RUNNER for a cross build) answer the same
# input.
set -eu
probe=$ZIB_PROBE_DIR
cat >"$probe/stdin"
printf '%s\n' "$@" >"$probe/args"
env >"$probe/env"
ls /proc/self/fd >"$probe/fds"
grep -E '^Sig(Blk|Ign):' /proc/self/status >"$probe/signals"
if [ -d "$QEL_HOME/zibery" ]; then
  (cd "$QEL_HOME" && find zibery | sort) >"$probe/home-tree"
  cp "$QEL_HOME/zibery/phase33-test-clear/ready" "$QEL_HOME/zibery/phase33-test-clear/info.json" "$probe/"
fi
# shellcheck disable=SC2086 # the runner's words are split at spaces, as the suite splits them
exec ${ZIB_PROBE_RUNNER:-} "$ZIB_PROBE_REAL" "$@" <"$probe/stdin"
