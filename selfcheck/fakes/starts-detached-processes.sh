#!/bin/sh
# Answers, but first starts two processes that outlive it and leave its process group: one in a
# session of its own, one by a double fork. Both keep writing into the home for a while. Their
# pids go to $ZIB_PROBE_DIR/detached.
# shellcheck disable=SC2016 # the inner shell expands it
setsid sh -c 'while :; do mkdir -p "$QEL_HOME/zibery/revenant"; sleep 0.2; done' \
  </dev/null >/dev/null 2>&1 &
echo $! >"$ZIB_PROBE_DIR/detached"
(sh -c 'echo $$ >>"$ZIB_PROBE_DIR/detached"; exec sleep 3600' </dev/null >/dev/null 2>&1 &)
while [ "$(wc -l <"$ZIB_PROBE_DIR/detached")" -lt 2 ]; do sleep 0.01; done
printf "%s\n" '{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"<qel-live-auto-pick>pick</qel-live-auto-pick>"}}'
