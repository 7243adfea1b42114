#!/bin/sh
# Answers, but first starts 100 helpers one after the other, each detached (a double fork) and
# ending at once, as a tool that hands small jobs to background processes might; it fails as such a
# tool would when it cannot start one.
i=0
while [ $i -lt 100 ]; do
  (: &) || {
    echo "zib: could not start a helper (fork failed)" >&2
    exit 1
  }
  i=$((i + 1))
done
printf "%s\n" '{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"<qel-live-auto-pick>pick</qel-live-auto-pick>"}}'
