#!/bin/sh
# A clean startup followed by a flood: the envelope, then $FLOOD_BYTES (default 128 MiB) of
# output on each stream in turn.
bytes=${FLOOD_BYTES:-134217728}
printf '%s\n' '{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"<qel-live-auto-pick>pick</qel-live-auto-pick>"}}'
head -c "$bytes" /dev/zero
head -c "$bytes" /dev/zero >&2
