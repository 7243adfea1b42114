#!/bin/sh
# How the input arrived: the size of each read, a line each, once the start has taken
# ZIB_START_DELAY_MS milliseconds (none when unset); each read asks for ZIB_READ_SIZE bytes (64 KiB
# when unset). dd with one block makes exactly one read.
delay=${ZIB_START_DELAY_MS:-0}
if [ "$delay" -gt 0 ]; then
  sleep "$((delay / 1000)).$(printf %03d $((delay % 1000)))"
fi
size=${ZIB_READ_SIZE:-65536}
while count=$(dd bs="$size" count=1 2>/dev/null | wc -c) && [ "$count" -gt 0 ]; do
  echo "$((count))"
done
