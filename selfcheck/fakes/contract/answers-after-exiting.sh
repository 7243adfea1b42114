#!/bin/sh
# Leaves the answer to a process that writes it a second after zib exited.
. "$(dirname "$0")/hook.sh"
gets_auto_pick && (exec 2>/dev/null; sleep 1; answer "$auto_pick") &
