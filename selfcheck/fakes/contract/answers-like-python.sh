#!/bin/sh
# Answers as Python's json.dumps writes: a space after every colon and comma.
. "$(dirname "$0")/hook.sh"
gets_auto_pick && printf '{"hookSpecificOutput": {"hookEventName": "SessionStart", "additionalContext": "%s"}}\n' "$auto_pick"
