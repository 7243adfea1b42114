#!/bin/sh
# Starts slowly, then reads its input to the end as it should, and answers.
sleep 0.4
. "$(dirname "$0")/hook.sh"
gets_auto_pick && answer "$auto_pick"
