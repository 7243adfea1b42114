#!/bin/sh
# Says something on stderr, then dies of a segmentation fault (without a core file).
printf "zib: about to fall over\n" >&2
ulimit -c 0
kill -SEGV $$
