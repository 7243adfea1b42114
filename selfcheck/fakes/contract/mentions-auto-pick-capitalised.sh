#!/bin/sh
# Says on stderr that Auto-pick was skipped when it declines.
. "$(dirname "$0")/hook.sh"
gets_auto_pick && answer "$auto_pick"
gets_auto_pick || echo "zib: Auto-pick skipped" >&2
