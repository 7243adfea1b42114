#!/bin/sh
# Answers and exits, but leaves a background process that holds the streams named by
# $ZIB_HELD_STREAMS ("stdout", "stderr" or "both") open; its pid goes to $ZIB_PROBE_DIR/held.
case $ZIB_HELD_STREAMS in
  stdout) (exec 2>/dev/null; exec sleep 3600) & ;;
  stderr) (exec >/dev/null; exec sleep 3600) & ;;
  *) (exec sleep 3600) & ;;
esac
echo $! >"$ZIB_PROBE_DIR/held"
printf "%s\n" '{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"<qel-live-auto-pick>pick</qel-live-auto-pick>"}}'
