#!/bin/sh
# Fails its first run (it answers nothing), then lets the reference zib ($ZIB_PROBE_REAL) answer
# every later one: a fault that only a count of every run shows. The runs so far are counted in
# $ZIB_PROBE_DIR/runs.
runs=$(cat "$ZIB_PROBE_DIR/runs" 2>/dev/null || echo 0)
echo $((runs + 1)) >"$ZIB_PROBE_DIR/runs"
[ "$runs" -gt 0 ] || exit 1
exec "$ZIB_PROBE_REAL" "$@"
