#!/bin/sh
# Tells the model on stdout that auto-pick was skipped when it declines.
. "$(dirname "$0")/hook.sh"
gets_auto_pick && answer "$auto_pick"
gets_auto_pick || answer "Auto-pick was skipped for this session."
