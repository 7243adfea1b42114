#!/bin/sh
# Writes the context as systemMessage, which the host shows the user, not the model.
. "$(dirname "$0")/hook.sh"
gets_auto_pick && printf '{"systemMessage":"%s","hookSpecificOutput":{"hookEventName":"SessionStart"}}\n' "$auto_pick"
