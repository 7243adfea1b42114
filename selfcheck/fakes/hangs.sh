#!/bin/sh
# Never answers: notes its process id, then sleeps far longer than any test may take.
echo $$ >"$ZIB_PROBE_DIR/pid"
exec sleep 3600
