#!/bin/sh
# The first process of a pid namespace of its own (unshare --pid --fork --mount-proc): runs the
# command line that follows, then notes in $ZIB_PROBE_DIR/left what the command left in the
# namespace, every other process as "<pid> (<program>) <state>", and exits with its status. With
# $NAMESPACE_TMPFS=1, $TMPDIR is a fresh tmpfs for the command, and what is left in it is noted
# too, as "file: <name>". Once it exits, the kernel kills whatever is left.
if [ "${NAMESPACE_TMPFS:-}" = 1 ]; then
  mount -t tmpfs -o mode=1777 none "$TMPDIR" || exit 125
fi
# With $NAMESPACE_CGROUP2=1, a cgroup v2 hierarchy at /sys/fs/cgroup, mounted for the command where
# the machine's own cgroups are v1 (the kernel has the v2 hierarchy beside them all the same).
if [ "${NAMESPACE_CGROUP2:-}" = 1 ] && [ ! -e /sys/fs/cgroup/cgroup.controllers ]; then
  mount -t cgroup2 none /sys/fs/cgroup || exit 125
fi
"$@"
status=$?
for entry in /proc/[0-9]*; do
  [ "${entry#/proc/}" = $$ ] && continue
  read -r pid program state rest <"$entry/stat" 2>/dev/null && echo "$pid $program $state"
done >"$ZIB_PROBE_DIR/left"
# A cgroup that zib noted in $ZIB_PROBE_DIR/cgroup, if it is still there, as "cgroup: <folder>".
if [ -f "$ZIB_PROBE_DIR/cgroup" ] && [ -d "$(cat "$ZIB_PROBE_DIR/cgroup")" ]; then
  echo "cgroup: $(cat "$ZIB_PROBE_DIR/cgroup")" >>"$ZIB_PROBE_DIR/left"
fi
if [ "${NAMESPACE_TMPFS:-}" = 1 ]; then
  for file in "$TMPDIR"/* "$TMPDIR"/.[!.]*; do
    [ -e "$file" ] || [ -L "$file" ] && echo "file: ${file#"$TMPDIR"/}"
  done >>"$ZIB_PROBE_DIR/left"
fi
exit $status
