#!/bin/sh
# The suite's four zib runs from the tightest shell loop, for reference beside the C floor: dash,
# one home, payloads read from files, no pipelines, output to /dev/null, and nothing started but
# zib itself (the last run replaces the shell). The home variables and removed variables are the
# suite's; the live instance of the clear run is this shell, and zib's parent, as in the suite.
#
# Usage: shell-loop.sh ZIB PAYLOADS HOME
#   PAYLOADS holds the files startup, wrapper and clear (each without a trailing line break);
#   HOME holds zibery/phase33-test-clear/ready. The bench makes both once, beforehand.
zib=$1
payloads=$2
home=$3
session=00000000-0000-4000-8000-000000000000
printf '{"zib_id":"phase33-test-clear","started":"2026-05-16 00:00:00 PDT","mode":"listen","pid":%d,"session_id":"%s","state":"live","parent_pid":%d}' \
  $$ $session $$ >"$home/zibery/phase33-test-clear/info.json"
unset ZIB_HANDOFF_CHILD QEL_TRAMPOLINE_GUARD ZIB_ECHO_COMMUNE ZIB_SKIP_RESUME CLAUDE_CODE_TEAM_NAME _
export QEL_HOME="$home" HOME="$home" USERPROFILE="$home"

ZIB_SESSION_ID=$session QEL_TRAMPOLINE_GUARD=1 "$zib" plugin-session-start <"$payloads/clear" >/dev/null 2>&1
"$zib" plugin-session-start <"$payloads/startup" >/dev/null 2>&1
"$zib" plugin-session-start <"$payloads/wrapper" >/dev/null 2>&1
ZIB_HANDOFF_CHILD=1 exec "$zib" plugin-session-start <"$payloads/startup" >/dev/null 2>&1
