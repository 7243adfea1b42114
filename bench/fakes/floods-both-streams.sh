#!/bin/sh
# A zib that floods its output, for the bench's capture figures. It answers a clean startup with
# the auto-pick envelope, then writes the bytes of $FLOOD_FILE on stdout and again on stderr: the
# bench prepares that file, so that ASCII and ill-formed UTF-8 cost this fake the same.
# With FLOOD_MODE=fail it answers nothing on stdout, writes $FLOOD_FILE on stderr and exits 1,
# so that the clean-startup check fails and prints its message.
if [ "$FLOOD_MODE" = fail ]; then
  cat "$FLOOD_FILE" >&2
  exit 1
fi
printf '%s\n' '{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"<qel-live-auto-pick>pick</qel-live-auto-pick>"}}'
cat "$FLOOD_FILE"
cat "$FLOOD_FILE" >&2
