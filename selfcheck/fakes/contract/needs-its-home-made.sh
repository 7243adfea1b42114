#!/bin/sh
# Refuses to run before its home is made, as on a first run.
. "$(dirname "$0")/hook.sh"
[ -d "$QEL_HOME" ] || { echo "zib: no home" >&2; exit 1; }
gets_auto_pick && answer "$auto_pick"
