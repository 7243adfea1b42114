#!/bin/sh
# Answers, but first starts a helper that leaves its session and freezes it in the cgroup v1
# freezer $ZIB_FREEZER, where SIGKILL cannot end it until it is thawed; notes the helper's pid in
# $ZIB_PROBE_DIR/helper.
setsid sleep 60 </dev/null >/dev/null 2>&1 &
helper=$!
# Frozen once it runs sleep, not while it is still this shell's fork.
name=
while [ "$name" != sleep ]; do read -r name <"/proc/$helper/comm" || exit 9; done
echo "$helper" >"$ZIB_FREEZER/cgroup.procs" || exit 9
echo FROZEN >"$ZIB_FREEZER/freezer.state" || exit 9
echo "$helper" >"$ZIB_PROBE_DIR/helper"
printf "%s\n" '{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"<qel-live-auto-pick>pick</qel-live-auto-pick>"}}'
