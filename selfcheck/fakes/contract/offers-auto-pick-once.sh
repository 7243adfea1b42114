#!/bin/sh
# Offers auto-pick only when its home holds no mark of an earlier offer.
. "$(dirname "$0")/hook.sh"
gets_auto_pick && [ ! -e "$QEL_HOME/offered" ] && : >"$QEL_HOME/offered" && answer "$auto_pick"
