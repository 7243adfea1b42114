#!/bin/sh
# Fails each of the four checks, but only when run as the check runs it: sealed in a home that
# QEL_HOME and HOME both name, with the check's payload and variables, and on the clear path with
# the cleared session's live instance planted in the home and its process alive. Run any other way
# it says so and exits 3, so a rerun that leaves out part of the check's setting shows no fault of
# the check's. Leaves a mark in its home.
payload=$(cat)
if [ ! -d "${QEL_HOME:-}" ] || [ "${HOME:-}" != "$QEL_HOME" ]; then
  echo "not run as the check runs it" >&2
  exit 3
fi
: >"$QEL_HOME/zib-was-here"
tag='{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"<qel-live-auto-pick>picked</qel-live-auto-pick>"}}'
case $payload in
  *'"source":"clear"'*)
    for info in "$QEL_HOME"/zibery/*/info.json; do
      [ -f "${info%/info.json}/ready" ] || continue
      pid=$(sed -n 's/.*"pid":\([0-9]*\).*/\1/p' "$info")
      if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null &&
        grep -q "\"session_id\":\"${ZIB_SESSION_ID:-}\"" "$info"; then
        echo "$tag"
      fi
    done
    exit 0
    ;;
  *'"agent_type":"mireth"'*)
    echo "$tag"
    exit 0
    ;;
esac
if [ "${ZIB_HANDOFF_CHILD:-}" = 1 ]; then
  echo "auto-pick: offered to a handoff child" >&2
  exit 0
fi
echo '{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"nothing to pick"}}'
