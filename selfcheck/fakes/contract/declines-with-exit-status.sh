#!/bin/sh
# Declines the sessions it must decline by exiting with status 1, saying nothing.
. "$(dirname "$0")/hook.sh"
gets_auto_pick || exit 1
answer "$auto_pick"
