#!/bin/sh
# Says in its context that a live instance may be picked up, without the auto-pick tag.
. "$(dirname "$0")/hook.sh"
gets_auto_pick && answer "A live qel instance may be picked up."
