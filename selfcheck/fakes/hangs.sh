#!/bin/sh
# Never answers: sleeps far longer than any test may take. With $ZIB_PROBE_DIR, it notes its
# process id there first, and holds a lock on $ZIB_PROBE_DIR/alive while it sleeps (where a runner
# keeps it in a pid namespace of its own, the id it notes is the namespace's, and only the lock
# tells that it has gone).
[ -n "${ZIB_PROBE_DIR:-}" ] || exec sleep 3600
echo $$ >"$ZIB_PROBE_DIR/pid"
exec flock "$ZIB_PROBE_DIR/alive" sleep 3600
