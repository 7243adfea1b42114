#!/bin/sh
# Declines every named agent, not only the mireth wrapper.
. "$(dirname "$0")/hook.sh"
[ "$session" = startup ] && answer "$auto_pick"
