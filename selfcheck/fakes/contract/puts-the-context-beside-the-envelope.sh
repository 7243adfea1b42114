#!/bin/sh
# Writes additionalContext beside hookSpecificOutput instead of inside it.
. "$(dirname "$0")/hook.sh"
gets_auto_pick && printf '{"hookSpecificOutput":{"hookEventName":"SessionStart"},"additionalContext":"%s"}\n' "$auto_pick"
