#!/bin/sh
# Prints a trace line after its answer.
. "$(dirname "$0")/hook.sh"
gets_auto_pick && answer "$auto_pick"
echo "zib: done"
