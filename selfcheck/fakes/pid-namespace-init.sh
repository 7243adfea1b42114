#!/bin/sh
# The first process of a pid namespace of its own (unshare --pid --fork --mount-proc): runs the
# command line that follows, then notes in $ZIB_PROBE_DIR/left what the command left in the
# namespace, every other process as "<pid> (<program>) <state>", and exits with its status. With
# $NAMESPACE_TMPFS=1, $TMPDIR is a fresh tmpfs for the command, and what is left in it is noted
# too, as "file: <name>". Once it exits, the kernel kills whatever is left.
if [ "${NAMESPACE_TMPFS:-}" = 1 ]; then
  mount -t tmpfs -o mode=1777 none "$TMPDIR" || exit 125
fi
"$@"
status=$?
for entry in /proc/[0-9]*; do
  [ "${entry#/proc/}" = $$ ] && continue
  read -r pid program state rest <"$entry/stat" 2>/dev/null && echo "$pid $program $state"
done >"$ZIB_PROBE_DIR/left"
if [ "${NAMESPACE_TMPFS:-}" = 1 ]; then
  for file in "$TMPDIR"/* "$TMPDIR"/.[!.]*; do
    [ -e "$file" ] || [ -L "$file" ] && echo "file: ${file#"$TMPDIR"/}"
  done >>"$ZIB_PROBE_DIR/left"
fi
exit $status
