#!/bin/sh
# Names the tag without its angle brackets.
printf "%s\n" '{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"qel-live-auto-pick"}}'
