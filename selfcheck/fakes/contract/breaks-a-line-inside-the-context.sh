#!/bin/sh
# Writes a raw line feed inside the context string.
. "$(dirname "$0")/hook.sh"
gets_auto_pick && answer "A live instance.
$auto_pick"
