#!/bin/sh
# Answers with an escaped surrogate that has no partner, as an encoder that cut a pair in two writes.
. "$(dirname "$0")/hook.sh"
gets_auto_pick && answer "\\ud83d $auto_pick"
