#!/bin/sh
# Fails with the bytes of $ZIB_PROBE_DIR/diagnostic on stderr, however long they are.
cat "$ZIB_PROBE_DIR/diagnostic" >&2
exit 1
