#!/bin/sh
# Traces the program that runs it (PTRACE_ATTACH on its parent, as root may) and holds it so,
# stopped, until it is killed; never answers. Once it holds it, it leaves a mark in $ZIB_PROBE_DIR,
# held.<its pid>, when that is set.
exec python3 - "$PPID" <<'PYTHON'
import ctypes
import os
import sys
import time

PTRACE_ATTACH, WALL = 16, 0x40000000
libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
parent = int(sys.argv[1])
if libc.ptrace(PTRACE_ATTACH, parent, None, None) == 0:
    os.waitpid(parent, WALL)
    if os.environ.get("ZIB_PROBE_DIR"):
        open(os.path.join(os.environ["ZIB_PROBE_DIR"], "held.%d" % os.getpid()), "w").close()
time.sleep(3600)
PYTHON
