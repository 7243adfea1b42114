#!/bin/sh
# Says on stderr that AutoPick is off when it declines: one word, in camel case.
. "$(dirname "$0")/hook.sh"
gets_auto_pick && answer "$auto_pick"
gets_auto_pick || echo "zib: AutoPick is off here" >&2
