#!/bin/sh
# Answers in JSON spread over lines and indented.
. "$(dirname "$0")/hook.sh"
gets_auto_pick && printf '{\n  "hookSpecificOutput": {\n    "hookEventName": "SessionStart",\n    "additionalContext": "%s"\n  }\n}\n' "$auto_pick"
