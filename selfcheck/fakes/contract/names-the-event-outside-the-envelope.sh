#!/bin/sh
# Writes hookEventName beside hookSpecificOutput instead of inside it.
. "$(dirname "$0")/hook.sh"
gets_auto_pick && printf '{"hookEventName":"SessionStart","hookSpecificOutput":{"additionalContext":"%s"}}\n' "$auto_pick"
