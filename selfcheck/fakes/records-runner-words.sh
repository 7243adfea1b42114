#!/bin/sh
# A runner that notes the words it was given in $ZIB_PROBE_DIR/runner-words, then runs them.
printf '%s\n' "$@" >"$ZIB_PROBE_DIR/runner-words"
exec "$@"
