#!/bin/sh
# A correct zib whose auto-pick context holds <qel-live-auto-pick> as a marker before its text,
# never closed: the tag's presence is what a session is told by.
. "$(dirname "$0")/zib.sh"
auto_pick_context() {
  printf '%s' '<qel-live-auto-pick> A live qel instance may be picked up for this session.'
}
plugin_session_start "$@"
