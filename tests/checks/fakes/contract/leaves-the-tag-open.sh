#!/bin/sh
# Opens the tag and never closes it.
. "$(dirname "$0")/hook.sh"
gets_auto_pick && answer "<qel-live-auto-pick>A live qel instance may be picked up."
