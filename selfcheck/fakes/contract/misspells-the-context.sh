#!/bin/sh
# Writes additionalcontext, all in lower case.
. "$(dirname "$0")/hook.sh"
gets_auto_pick && printf '{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalcontext":"%s"}}\n' "$auto_pick"
