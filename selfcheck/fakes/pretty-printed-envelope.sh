#!/bin/sh
# The envelope spread over several lines.
printf "%s\n" "{" '  "hookSpecificOutput": {' '    "hookEventName": "SessionStart",' '    "additionalContext": "<qel-live-auto-pick>pick</qel-live-auto-pick>"' "  }" "}"
