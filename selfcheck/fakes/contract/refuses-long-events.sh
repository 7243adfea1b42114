#!/bin/sh
# Refuses an event over 1 KB, which a long project path makes of the host's.
. "$(dirname "$0")/hook.sh"
[ "${#event}" -gt 1024 ] && { echo "zib: event too long" >&2; exit 1; }
gets_auto_pick && answer "$auto_pick"
