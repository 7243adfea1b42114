#!/bin/sh
# Answers only once $ZIB_PROBE_COMPANY runs of it have started, all told: a zib that the checks
# pass only when they run side by side. Until then it waits (30 s at most, then fails); then the
# reference zib ($ZIB_PROBE_REAL) answers. Each run leaves a mark in $ZIB_PROBE_DIR.
# A mark of a name its own: runs one after another may have the same process id.
mktemp "$ZIB_PROBE_DIR/started.XXXXXX" >/dev/null
started() {
  set -- "$ZIB_PROBE_DIR"/started.*
  echo $#
}
waited=0
while [ "$(started)" -lt "$ZIB_PROBE_COMPANY" ]; do
  waited=$((waited + 1))
  [ "$waited" -le 300 ] || exit 1
  sleep 0.1
done
exec "$ZIB_PROBE_REAL" "$@"
