#!/bin/sh
# A correct zib whose reorientation context, on the clear of a live instance's session, names the
# instance's folder ($QEL_HOME/zibery/<id>), as a zib that points the model at its files would.
. "$(dirname "$0")/zib.sh"
reorientation_context() {
  printf '<qel-driftwork-reorientation>The cleared session belongs to the live instance in %s; carry on with it.</qel-driftwork-reorientation>' "$2"
}
plugin_session_start "$@"
