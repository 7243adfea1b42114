#!/bin/sh
# Answers, but first mounts $ZIB_PROBE_DIR on a folder inside its home, as a tool that sets up
# its own mounts might: removing the home must not reach into it.
mkdir "$QEL_HOME/mounted"
mount --bind "$ZIB_PROBE_DIR" "$QEL_HOME/mounted"
printf "%s\n" '{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"<qel-live-auto-pick>pick</qel-live-auto-pick>"}}'
