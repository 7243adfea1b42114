#!/bin/sh
# Offers auto-pick only when its home holds no mark of an earlier offer in the same session; makes
# the home on a first run.
. "$(dirname "$0")/hook.sh"
id=$(printf '%s' "$event" | sed -n 's/.*"session_id":"\([^"]*\)".*/\1/p')
mark="$QEL_HOME/offered-$id"
gets_auto_pick && [ -n "$id" ] && [ ! -e "$mark" ] && mkdir -p "$QEL_HOME" && : >"$mark" &&
  answer "$auto_pick"
