#!/bin/sh
# Starts slowly, then takes its input with a single read (dd's one block) and answers only when
# that read brought the whole event: a zib that takes one read for the whole event.
sleep 0.4
event=$(dd bs=65536 count=1 2>/dev/null)
case $event in
  '{'*'}') ;;
  *) exit 0 ;;
esac
printf '%s' "$event" | {
  . "$(dirname "$0")/hook.sh"
  gets_auto_pick && answer "$auto_pick"
}
