#!/bin/sh
# A right envelope ending in CRLF, then a wrong one that must not count.
printf "%s\r\n" '{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"<qel-live-auto-pick>pick</qel-live-auto-pick>"}}' '{"hookSpecificOutput":{"additionalContext":"qel-live-auto-pick"}}'
