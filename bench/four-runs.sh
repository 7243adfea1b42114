#!/usr/bin/env bash
# The suite's four zib runs from a bare shell loop: the same payloads, the same home variables,
# a fresh temporary home each, and for the clear run a live instance whose pid is this shell.
zib=$1
session=00000000-0000-4000-8000-000000000000
startup='{"source":"startup","session_id":"'$session'"}'
wrapper='{"source":"startup","agent_type":"mireth","session_id":"'$session'"}'
clear='{"source":"clear","session_id":"'$session'"}'

run() {  # payload, then extra VAR=value words
  local payload=$1 home
  shift
  home=$(mktemp -d)
  if [[ $payload == "$clear" ]]; then
    mkdir -p "$home/zibery/phase33-test-clear"
    : >"$home/zibery/phase33-test-clear/ready"
    printf '{"zib_id":"phase33-test-clear","started":"2026-05-16 00:00:00 PDT","mode":"listen","pid":%d,"session_id":"%s","state":"live","parent_pid":%d}' \
      $$ "$session" $$ >"$home/zibery/phase33-test-clear/info.json"
  fi
  printf '%s' "$payload" | env QEL_HOME="$home" HOME="$home" USERPROFILE="$home" "$@" "$zib" plugin-session-start >/dev/null 2>&1
  rm -rf "$home"
}

run "$clear" ZIB_SESSION_ID=$session QEL_TRAMPOLINE_GUARD=1
run "$startup"
run "$wrapper"
run "$startup" ZIB_HANDOFF_CHILD=1
