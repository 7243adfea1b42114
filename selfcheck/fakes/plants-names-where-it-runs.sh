#!/bin/sh
# Runs the correct zib $ZIB_PROBE_REAL, but first plants, under the names a runner might write or read,
# what would hang, flood or crash one that trusts them: a FIFO, a link to /dev/zero, a link to
# /dev/null. With ZIB_PROBE_PLANT=here, in its working folder, under each check's name; with
# ZIB_PROBE_PLANT=outputs, in the runner's folder of consoles and reports beside it, under the
# names of the next checks' files.
plant() {
  mkfifo "$1.console" 2>/dev/null
  ln -s /dev/zero "$1.report.json" 2>/dev/null
  ln -s /dev/null "$1.out" 2>/dev/null
}
if [ "$ZIB_PROBE_PLANT" = here ]; then
  for check in coexists_with_driftwork_reorientation_on_clear emits_auto_pick_on_clean_startup \
    rejects_mireth_wrapper_agent_type rejects_silently_when_handoff_child; do
    plant "auto_pick_integration.$check"
  done
elif [ -d ../outputs ]; then
  for number in 1 2 3 4 5 6 7 8 9 10; do plant "../outputs/$number-check"; done
fi
exec "$ZIB_PROBE_REAL" "$@"
