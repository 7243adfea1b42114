#!/bin/sh
# Answers every event with the auto-pick context, but in an envelope for another hook event.
cat >/dev/null
printf '%s\n' '{"hookSpecificOutput":{"hookEventName":"Setup","additionalContext":"<qel-live-auto-pick>pick</qel-live-auto-pick>"}}'
