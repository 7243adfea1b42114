#!/bin/sh
# Writes the context as an array of strings.
. "$(dirname "$0")/hook.sh"
gets_auto_pick && printf '{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":["%s"]}}\n' "$auto_pick"
