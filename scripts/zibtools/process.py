"""Set-up steps: commands whose output matters only when they fail."""

import subprocess
import sys
import time

from .errors import SetupError


def run_step(description, command, **options):
    """Runs one set-up command, its output kept and shown only when it fails. Returns how long
    it took."""
    started = time.monotonic()
    result = subprocess.run(
        command,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        errors="replace",
        **options,
    )
    if result.returncode != 0:
        sys.stderr.write(result.stdout + result.stderr)
        raise SetupError(f"{description} failed (exit status {result.returncode})")
    return time.monotonic() - started


def run_step_showing_progress(description, command, cwd):
    """As run_step, but on a terminal the step's progress shows as it goes, one line overwritten;
    elsewhere the output is kept, and shown only when the step fails."""
    on_terminal = sys.stderr.isatty()
    started = time.monotonic()
    process = subprocess.Popen(
        command,
        cwd=cwd,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        stdin=subprocess.DEVNULL,
        text=True,
        errors="replace",
    )
    kept = []
    for line in process.stdout:
        kept.append(line)
        if on_terminal:
            sys.stderr.write("\r\033[K" + line.rstrip("\n")[:150])
            sys.stderr.flush()
    status = process.wait()
    if on_terminal:
        sys.stderr.write("\r\033[K")
    if status != 0:
        sys.stderr.write("".join(kept))
        raise SetupError(f"{description} failed (exit status {status}); its output is above")
    return time.monotonic() - started
