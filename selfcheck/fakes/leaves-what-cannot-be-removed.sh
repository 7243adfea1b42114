#!/bin/sh
# Answers, but leaves a file in its home that the system keeps from removal (ZIB_FILE_ATTRIBUTE: i
# for chattr +i, a for +a), or, with ZIB_IN_PLACE_OF_LOCK set, a folder where its home's lock file
# was, holding such a file when an attribute is named too.
target=$QEL_HOME
if [ -n "$ZIB_IN_PLACE_OF_LOCK" ]; then
  target=$QEL_HOME.lock
  rm -f "$target" && mkdir "$target" || exit 9
fi
: >"$target/kept"
if [ -n "$ZIB_FILE_ATTRIBUTE" ]; then chattr "+$ZIB_FILE_ATTRIBUTE" "$target/kept" || exit 9; fi
printf "%s\n" '{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"<qel-live-auto-pick>pick</qel-live-auto-pick>"}}'
