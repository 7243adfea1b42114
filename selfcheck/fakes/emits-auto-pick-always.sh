#!/bin/sh
# Answers every event with the auto-pick envelope and talks about it on stderr.
printf "%s\n" '{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"<qel-live-auto-pick>pick</qel-live-auto-pick>"}}'
printf "auto-pick: offered\n" >&2
