#!/bin/sh
# Offers auto-pick on a clear when no live instance holds the session.
. "$(dirname "$0")/hook.sh"
{ gets_auto_pick || [ "$session" = clear ]; } && answer "$auto_pick"
