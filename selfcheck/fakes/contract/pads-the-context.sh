#!/bin/sh
# Puts 12,000 characters of notes before the tag.
. "$(dirname "$0")/hook.sh"
notes=$(head -c 12000 /dev/zero | tr '\0' n)
gets_auto_pick && answer "$notes$auto_pick"
