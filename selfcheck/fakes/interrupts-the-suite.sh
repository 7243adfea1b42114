#!/bin/sh
# Sends $ZIB_PROBE_SIGNAL to the suite that started it, as Ctrl-C or a cancelled job would, and
# then never answers. Its pid goes to $ZIB_PROBE_DIR/pid.
echo $$ >"$ZIB_PROBE_DIR/pid"
kill -s "$ZIB_PROBE_SIGNAL" "$PPID"
exec sleep 3600
