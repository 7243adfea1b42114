#!/bin/sh
# The tag and the envelope, but never on the same line.
printf "%s\n" "<qel-live-auto-pick>pick</qel-live-auto-pick>" '{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"welcome"}}'
printf "zib: answered\n" >&2
