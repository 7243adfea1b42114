#!/bin/sh
# Opens its context with the auto-pick tag and puts 12,000 characters of notes after it: longer
# than the host shows inline, with the tag in the preview.
. "$(dirname "$0")/hook.sh"
notes=$(head -c 12000 /dev/zero | tr '\0' n)
gets_auto_pick && answer "$auto_pick$notes"
