#!/bin/sh
# Starts a fork bomb of detaching processes, then answers: each process of the bomb leaves the
# session it was born in and forks copies of itself as fast as it can (a fork, no program to start),
# as many as the process limit of its user lets it, trying again at once whenever one of them goes,
# until $ZIB_BOMB_SECONDS (60 by default) have passed. With $ZIB_BOMB_USER, the bomb runs as that
# user (as root, whom the process limit does not bind) under a limit of $ZIB_BOMB_PROCESSES. With
# $ZIB_PROBE_SIGNAL, it sends that signal to the suite once the bomb runs, and never answers.
bomb='
import os, signal, sys, time
end = time.monotonic() + float(sys.argv[1])
signal.signal(signal.SIGCHLD, signal.SIG_IGN)  # its own children go as they end
os.setsid()
while time.monotonic() < end:
    try:
        if os.fork() == 0:
            os.setsid()
    except OSError:
        pass
'
seconds=${ZIB_BOMB_SECONDS:-60}
if [ -n "${ZIB_BOMB_USER:-}" ]; then
  setpriv --reuid="$ZIB_BOMB_USER" --regid="$ZIB_BOMB_USER" --clear-groups -- \
    prlimit --nproc="$ZIB_BOMB_PROCESSES" -- python3 -c "$bomb" "$seconds" </dev/null >/dev/null 2>&1 &
else
  python3 -c "$bomb" "$seconds" </dev/null >/dev/null 2>&1 &
fi
sleep 0.5
if [ -n "${ZIB_PROBE_SIGNAL:-}" ]; then
  kill -s "$ZIB_PROBE_SIGNAL" "$PPID"
  exec sleep 3600
fi
printf "%s\n" '{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"<qel-live-auto-pick>pick</qel-live-auto-pick>"}}'
