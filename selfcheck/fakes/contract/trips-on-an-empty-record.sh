#!/bin/sh
# Reads every instance's record at startup and gives up on an empty one.
. "$(dirname "$0")/hook.sh"
for record in "$QEL_HOME"/zibery/*/info.json; do
  [ ! -f "$record" ] || [ -s "$record" ] || { echo "zib: a damaged instance record" >&2; exit 1; }
done
gets_auto_pick && answer "$auto_pick"
