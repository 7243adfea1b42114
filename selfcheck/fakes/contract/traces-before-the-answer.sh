#!/bin/sh
# Prints a trace line before its answer.
. "$(dirname "$0")/hook.sh"
echo "zib: session start"
gets_auto_pick && answer "$auto_pick"
