#!/bin/sh
# As root, moves the program that runs it into its own cgroup (v2, mounted at /sys/fs/cgroup),
# which that program then freezes and kills at the run's end; then runs the correct zib
# $ZIB_PROBE_REAL.
cgroup=$(sed -n 's/^0:://p' /proc/self/cgroup)
echo "$PPID" >"/sys/fs/cgroup$cgroup/cgroup.procs" || exit 9
exec "$ZIB_PROBE_REAL" "$@"
