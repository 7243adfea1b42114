#!/bin/sh
# Writes 1 MiB to stderr, far more than a pipe holds, before it reads its input.
head -c 1048576 /dev/zero | tr "\0" "." >&2
cat >/dev/null
printf "%s\n" '{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"<qel-live-auto-pick>pick</qel-live-auto-pick>"}}'
