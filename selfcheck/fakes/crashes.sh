#!/bin/sh
# Says something on stderr, then dies of a segmentation fault (without a core file).
printf "zib: about to fall over\n" >&2
# shellcheck disable=SC3045 # every sh the fakes run under (dash, bash, busybox) has ulimit -c
ulimit -c 0
kill -SEGV $$
