#!/bin/sh
# Closes its input unread and answers at once.
exec 0<&-
printf "%s\n" '{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"<qel-live-auto-pick>pick</qel-live-auto-pick>"}}'
