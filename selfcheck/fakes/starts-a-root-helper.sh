#!/bin/sh
# Answers, but first starts $ZIB_ROOT_HELPER, a setuid-root program that its user may not signal,
# in a session of its own, to live 20 s, and waits until it is root; with $ZIB_PROBE_SIGNAL set,
# the helper sends SIGTERM to the suite 300 ms later. The helper's pid goes to
# $ZIB_PROBE_DIR/helper.
if [ -n "${ZIB_PROBE_SIGNAL:-}" ]; then
  setsid "$ZIB_ROOT_HELPER" 20 "$PPID" 300 </dev/null >/dev/null 2>&1 &
else
  setsid "$ZIB_ROOT_HELPER" 20 </dev/null >/dev/null 2>&1 &
fi
helper=$!
echo $helper >"$ZIB_PROBE_DIR/helper"
until grep -q '^Uid:[[:space:]]*0[[:space:]]' "/proc/$helper/status" 2>/dev/null; do sleep 0.01; done
printf "%s\n" '{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"<qel-live-auto-pick>pick</qel-live-auto-pick>"}}'
