#!/bin/sh
# Answers as Go's encoding/json writes: < and > escaped as \u003c and \u003e.
. "$(dirname "$0")/hook.sh"
gets_auto_pick && answer '\u003cqel-live-auto-pick\u003eA live qel instance may be picked up.\u003c/qel-live-auto-pick\u003e'
