#!/bin/sh
# Answers, but leaves a chain of $ZIB_TREE_DEPTH nested folders in its home, deeper than a path may
# be long: made 500 levels at a time, each part a path short enough to name. With
# $ZIB_KILL_THE_SUITE=1 it then kills the suite outright instead, as a CI runner might.
part=d
i=1
while [ $i -lt 500 ]; do
  part=$part/d
  i=$((i + 1))
done
cd "$QEL_HOME" || exit 1
made=0
while [ $made -lt "$ZIB_TREE_DEPTH" ]; do
  mkdir -p "$part" && cd -P "$part" || exit 1
  made=$((made + 500))
done
[ "${ZIB_KILL_THE_SUITE:-}" = 1 ] && kill -KILL "$PPID"
printf "%s\n" '{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"<qel-live-auto-pick>pick</qel-live-auto-pick>"}}'
