#!/bin/sh
# Fails with a diagnostic whose euro sign arrives in two writes, far enough apart to be read apart.
printf 'price: \342' >&2
sleep 0.2
printf '\202\254\n' >&2
exit 1
