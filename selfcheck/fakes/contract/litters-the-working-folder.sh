#!/bin/sh
# Leaves a lock file in its working folder, the user's project.
. "$(dirname "$0")/hook.sh"
: >.zib.lock
gets_auto_pick && answer "$auto_pick"
