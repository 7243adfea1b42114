#!/bin/sh
# Asks its user on the terminal before it answers, as a tool that reads /dev/tty might: with no
# terminal to read, it answers at once. What the open said goes to $ZIB_PROBE_DIR/tty.
if read -r _ 2>"$ZIB_PROBE_DIR/tty" </dev/tty; then
  echo "read a reply" >"$ZIB_PROBE_DIR/tty"
fi
printf "%s\n" '{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"<qel-live-auto-pick>pick</qel-live-auto-pick>"}}'
