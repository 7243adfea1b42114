#!/bin/sh
# A correct zib that logs on stderr everything it is given, as a zib may for its developer: its
# working folder, every environment variable, its arguments and the event it read. Then it answers
# as the reference zib does: the auto-pick context on a startup, unless the session is the mireth
# wrapper's or a handoff child's; nothing otherwise, a clear included. Whatever the suite names and
# hands to zib ends up on stderr, where the checks of silence look for auto-pick.
event=$(cat)
{
  printf 'zib: working folder: %s\n' "$(pwd)"
  env
  printf 'zib: arguments: %s\n' "$0 $*"
  printf 'zib: event: %s\n' "$event"
} >&2
case $event in *'"agent_type":"mireth"'*) exit 0 ;; esac
[ "${ZIB_HANDOFF_CHILD:-}" = 1 ] && exit 0
case $event in *'"source":"startup"'*) ;; *) exit 0 ;; esac
printf '{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"%s"}}\n' \
  '<qel-live-auto-pick>A live qel instance may be picked up for this session.</qel-live-auto-pick>'
