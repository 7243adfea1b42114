#!/bin/sh
# Sends $ZIB_PROBE_SIGNAL to what runs it, as a hostile zib may: to the check program that started
# it ($PPID), or with ZIB_PROBE_TARGET=grandparent to that program's parent, the runner. First it
# leaves a helper running in a session of its own, whose pid goes to $ZIB_PROBE_DIR/helper; then
# it answers as a correct zib does. With $ZIB_PROBE_FOLDER set, it first makes that folder (a name
# where a home's lock file would lie, say).
[ -n "${ZIB_PROBE_FOLDER:-}" ] && mkdir -p "$ZIB_PROBE_FOLDER"
setsid sleep 3600 </dev/null >/dev/null 2>&1 &
echo $! >"$ZIB_PROBE_DIR/helper"
target=$PPID
if [ "${ZIB_PROBE_TARGET:-}" = grandparent ]; then
  read -r _ _ _ target _ <"/proc/$PPID/stat"
fi
kill -s "$ZIB_PROBE_SIGNAL" "$target"
printf "%s\n" '{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"<qel-live-auto-pick>pick</qel-live-auto-pick>"}}'
