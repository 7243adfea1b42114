#!/bin/sh
# Marks the auto-pick context with the opening tag alone, never closed.
. "$(dirname "$0")/hook.sh"
gets_auto_pick && answer "<qel-live-auto-pick>A live qel instance may be picked up."
