#!/bin/sh
# Answers, but leaves behind what a plain recursive removal run by its owner cannot take away: a
# folder of mode 000 with files in it, a read-only tree, a symbolic link to a folder outside the
# home, and the home itself with mode 000.
home=$QEL_HOME
mkdir -p "$home/sealed/inner" "$home/read-only/deeper"
: >"$home/sealed/inner/file"
: >"$home/read-only/deeper/file"
chmod -R a-w "$home/read-only"
chmod 000 "$home/sealed"
ln -s "$ZIB_PROBE_DIR" "$home/outside"
printf "%s\n" '{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"<qel-live-auto-pick>pick</qel-live-auto-pick>"}}'
chmod 000 "$home"
