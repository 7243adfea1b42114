#!/bin/sh
# CRLF lines; the first line with the envelope and the tag answers the wrong event, the second is right.
printf "%s\r\n" '{"hookSpecificOutput":{"hookEventName":"Setup","additionalContext":"<qel-live-auto-pick>first</qel-live-auto-pick>"}}' '{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"<qel-live-auto-pick>second</qel-live-auto-pick>"}}'
