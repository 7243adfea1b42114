#!/bin/sh
# Names the event in its answer as the host named it in the event.
. "$(dirname "$0")/hook.sh"
name=$(printf '%s' "$event" | sed -n 's/.*"hook_event_name":"\([A-Za-z]*\)".*/\1/p')
gets_auto_pick && printf '{"hookSpecificOutput":{"hookEventName":"%s","additionalContext":"%s"}}\n' "$name" "$auto_pick"
