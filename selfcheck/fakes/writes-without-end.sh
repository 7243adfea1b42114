#!/bin/sh
# Never stops writing to the stream named by $ZIB_FLOODED_STREAM ("stdout" or "stderr").
if [ "$ZIB_FLOODED_STREAM" = stderr ]; then exec cat /dev/zero >&2; fi
exec cat /dev/zero
