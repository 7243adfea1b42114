#!/bin/sh
# Under the run's first check (working in the folder 4-check, after the listing's three names),
# plants a FIFO in the runner's folder of consoles beside it, under the name of the third check's
# console, then answers as the correct zib $ZIB_PROBE_REAL does; under any other check it never
# answers. Two at a time, the third check's program cannot start while the second's still runs.
if [ "$(basename "$PWD")" = 4-check ]; then
  mkfifo ../outputs/6-check.console 2>/dev/null
  exec "$ZIB_PROBE_REAL" "$@"
fi
exec sleep 3600
