#!/bin/sh
# Fails with a diagnostic that holds a NUL byte in its middle.
printf 'before\000after' >&2
exit 1
