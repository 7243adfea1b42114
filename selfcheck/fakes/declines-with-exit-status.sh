#!/bin/sh
# Declines every event by failing, with a diagnostic that does not name the feature.
cat >/dev/null
printf "zib: declined: nothing to do for this session\n" >&2
exit 3
