#!/bin/sh
# Answers with a UTF-8 byte-order mark before the JSON.
. "$(dirname "$0")/hook.sh"
gets_auto_pick && printf '\357\273\277' && answer "$auto_pick"
