#!/bin/sh
# Answers in full, then leaves a process that holds stdout open for a while.
. "$(dirname "$0")/hook.sh"
gets_auto_pick && answer "$auto_pick"
(exec 2>/dev/null; exec sleep 2) &
