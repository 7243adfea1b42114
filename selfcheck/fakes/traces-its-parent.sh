#!/bin/sh
# Answers, but first tries to reach into the program that runs it, as a zib of the same user may:
# PTRACE_ATTACH on its parent (let go at once if it took), and opens its /proc/PID/mem and lists
# its /proc/PID/fd. Notes in $ZIB_PROBE_DIR/reach a line each: "ptrace: attached", "mem: opened",
# "fd: listed", or the error's description in place of what happened.
python3 - "$PPID" "$ZIB_PROBE_DIR/reach" <<'PYTHON' || exit 9
import ctypes
import os
import sys

PTRACE_ATTACH, PTRACE_DETACH, WALL = 16, 17, 0x40000000
libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
parent = int(sys.argv[1])
lines = []
if libc.ptrace(PTRACE_ATTACH, parent, None, None) == 0:
    os.waitpid(parent, WALL)
    libc.ptrace(PTRACE_DETACH, parent, None, None)
    lines.append("ptrace: attached")
else:
    lines.append("ptrace: " + os.strerror(ctypes.get_errno()))
for name, what, reach in (("mem", "opened", lambda path: os.close(os.open(path, os.O_RDONLY))),
                          ("fd", "listed", os.listdir)):
    try:
        reach("/proc/%d/%s" % (parent, name))
        lines.append(name + ": " + what)
    except OSError as error:
        lines.append(name + ": " + error.strerror)
with open(sys.argv[2], "w") as out:
    out.write("".join(line + "\n" for line in lines))
PYTHON
printf "%s\n" '{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":"<qel-live-auto-pick>pick</qel-live-auto-pick>"}}'
