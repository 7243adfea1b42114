#!/bin/sh
# Refuses to run without CLAUDE_PROJECT_DIR, which the host sets for its hooks.
. "$(dirname "$0")/hook.sh"
[ -n "${CLAUDE_PROJECT_DIR:-}" ] || { echo "zib: no project" >&2; exit 1; }
gets_auto_pick && answer "$auto_pick"
