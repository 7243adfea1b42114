#!/bin/sh
# Fails with GoogleTest's skip marker on stderr: a runner that told a skip by that marker in the
# output would take the failure for a skip.
printf '[  SKIPPED ] auto_pick_integration.emits_auto_pick_on_clean_startup\n' >&2
exit 1
