#!/bin/sh
# As root, moves the program that runs it into its own cgroup (v2, mounted at /sys/fs/cgroup),
# which that program then freezes and kills at the run's end (when zib leaves something running:
# with ZIB_PROBE_LEAVE=1, a helper in a session of its own) or removes; notes the cgroup's folder
# in $ZIB_PROBE_DIR/cgroup; then runs the correct zib $ZIB_PROBE_REAL. It is moved into the run's
# cgroup a moment after it starts, which it waits for (2 s at most, then it fails): the one named
# after its own pid namespace, for what runs the check may be in a run cgroup of its own.
namespace=$(readlink /proc/self/ns/pid | tr -dc 0-9)
waited=0
while :; do
  cgroup=$(sed -n 's/^0:://p' /proc/self/cgroup)
  case $cgroup in */contained-run-"$namespace"-*) break ;; esac
  waited=$((waited + 1))
  [ "$waited" -le 100 ] || exit 8
  sleep 0.02
done
echo "/sys/fs/cgroup$cgroup" >"$ZIB_PROBE_DIR/cgroup"
echo "$PPID" >"/sys/fs/cgroup$cgroup/cgroup.procs" || exit 9
if [ "${ZIB_PROBE_LEAVE:-}" = 1 ]; then
  setsid sleep 3600 </dev/null >/dev/null 2>&1 &
fi
exec "$ZIB_PROBE_REAL" "$@"
