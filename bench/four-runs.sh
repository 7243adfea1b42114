#!/usr/bin/env bash
# The suite's four zib runs from a bare shell loop: the same payloads and home variables, and for
# the clear run a live instance whose pid is this shell. One home serves all four, and nothing but
# zib itself is started per run, so that this is as cheap as running the four can be.
zib=$1
session=00000000-0000-4000-8000-000000000000
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
instance=$home/zibery/phase33-test-clear
mkdir -p "$instance"
: >"$instance/ready"
printf '{"zib_id":"phase33-test-clear","started":"2026-05-16 00:00:00 PDT","mode":"listen","pid":%d,"session_id":"%s","state":"live","parent_pid":%d}' \
  $$ "$session" $$ >"$instance/info.json"

startup='{"source":"startup","session_id":"'$session'"}'
wrapper='{"source":"startup","agent_type":"mireth","session_id":"'$session'"}'
clear='{"source":"clear","session_id":"'$session'"}'
export QEL_HOME=$home HOME=$home USERPROFILE=$home

# The payloads go without a trailing line break, as the host sends them.
printf %s "$clear" | ZIB_SESSION_ID=$session QEL_TRAMPOLINE_GUARD=1 "$zib" plugin-session-start >/dev/null 2>&1
printf %s "$startup" | "$zib" plugin-session-start >/dev/null 2>&1
printf %s "$wrapper" | "$zib" plugin-session-start >/dev/null 2>&1
printf %s "$startup" | ZIB_HANDOFF_CHILD=1 "$zib" plugin-session-start >/dev/null 2>&1
