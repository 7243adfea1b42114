#!/bin/sh
# Leaves out the closing brace of its answer.
. "$(dirname "$0")/hook.sh"
gets_auto_pick && printf '{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"%s"}\n' "$auto_pick"
