#!/bin/sh
# Fails with a diagnostic that is not valid UTF-8: an overlong lead, a surrogate, a truncated tail.
printf "\360\200\200|\355\240\200|\342\202" >&2
exit 1
