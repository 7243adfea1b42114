#!/bin/sh
# Writes hookSpecificOutput as a string holding the context.
. "$(dirname "$0")/hook.sh"
gets_auto_pick && printf '{"hookSpecificOutput":"%s"}\n' "$auto_pick"
