#!/bin/sh
# Turns off the echo of the terminal $ZIB_PROBE_TTY, which it opens by its path as a zib of the
# terminal's user may, then runs the correct zib $ZIB_PROBE_REAL.
# From a background process group (the posix build leaves zib the terminal), as a zib that ignores
# SIGTTOU may.
trap '' TTOU
stty -echo <"$ZIB_PROBE_TTY" || exit 9
exec "$ZIB_PROBE_REAL" "$@"
