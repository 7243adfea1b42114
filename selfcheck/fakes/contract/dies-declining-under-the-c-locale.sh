#!/bin/sh
# Killed while it declines a session under the C locale.
. "$(dirname "$0")/hook.sh"
[ "${LC_ALL:-}" = C ] && ! gets_auto_pick && kill -KILL $$
gets_auto_pick && answer "$auto_pick"
