#!/bin/sh
# Three checks side by side, told apart by their working folders (4-check, 5-check and 6-check,
# after the listing's three names). The first fills its home with $ZIB_PROBE_FILES files, which
# take the runner a while to sweep, and kills its check program. The other two wait for that;
# then the second answers as the correct zib $ZIB_PROBE_REAL does, and the third leaves a helper
# in a session of its own and kills its check program: both end while the runner sweeps.
if [ "$(basename "$PWD")" = 4-check ]; then
  mkdir "$QEL_HOME/many" && cd "$QEL_HOME/many" && seq -f f%g 1 "$ZIB_PROBE_FILES" | xargs touch
  : >"$ZIB_PROBE_DIR/first-ended"
  exec kill -KILL "$PPID"
fi
while [ ! -e "$ZIB_PROBE_DIR/first-ended" ]; do sleep 0.05; done
sleep 0.2
[ "$(basename "$PWD")" = 5-check ] && exec "$ZIB_PROBE_REAL" "$@"
setsid sleep 3600 </dev/null >/dev/null 2>&1 &
helper=$!
until [ "$(cat "/proc/$helper/comm" 2>/dev/null)" = sleep ]; do sleep 0.01; done
kill -KILL "$PPID"
