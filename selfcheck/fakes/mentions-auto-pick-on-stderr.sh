#!/bin/sh
# Emits no tag, but says on stderr that it skipped auto-pick.
printf "zib: auto-pick skipped for this session\n" >&2
