#!/bin/sh
# A correct zib that takes a second to start (loading its state, say) before it reads stdin, then
# reads it to its end.
. "$(dirname "$0")/zib.sh"
read_event() {
  sleep 1
  event=$(cat)
}
plugin_session_start "$@"
