#!/usr/bin/env python3
"""Measures what the suite costs beyond the zib runs it makes, against floors that do the same
runs with only the work they need (bench/floors/, compiled here with cc -O2).

overhead      the whole suite against the bundled zib / four_runs, the same four zib runs in C;
              and, for reference, / shell-loop.sh, the same four runs from dash
capture       the clean-startup check against fakes/floods-both-streams.sh at 1 KiB, 1 MiB,
              16 MiB and 128 MiB per stream / capture, the C floor running the same fake
invalid/ASCII the clean-startup check with 16 MiB of 0xFF per stream / with 16 MiB of 'a':
              wall time and peak memory
peak memory   the check's peak resident memory / the bytes it captured: the passing 128 MiB run,
              and a failing check with 200 MiB on stderr (the fake exits 1 and answers nothing)

Every measured program runs once per round, all of them in one sitting, in reverse order every
other round, after one round that is not counted. A ratio is taken within each round and its
median over the rounds reported, beside the medians of the absolute figures. Wall time is
perf_counter around the child, peak memory is the ru_maxrss of wait4 (the child and what it
waited for). The bench reports and does not gate: it exits 0 when goals are missed, and 1 only
when a measured program failed.

Needs build/default/bin/auto_pick_integration and zib: cmake --preset default && cmake --build
--preset default.
Usage: bench/measure.py [--runs N] [--quick]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BENCH = ROOT / "bench"
BIN = ROOT / "build" / "default" / "bin"
SUITE = BIN / "auto_pick_integration"
ZIB = BIN / "zib"
FLOOD = BENCH / "fakes" / "floods-both-streams.sh"
CLEAN_STARTUP = "--gtest_filter=auto_pick_integration.emits_auto_pick_on_clean_startup"
# What the flood fake answers before its flood.
ENVELOPE = (b'{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":'
            b'"<qel-live-auto-pick>pick</qel-live-auto-pick>"}}\n')
SESSION = "00000000-0000-4000-8000-000000000000"
PAYLOADS = {
    "startup": f'{{"source":"startup","session_id":"{SESSION}"}}',
    "wrapper": f'{{"source":"startup","agent_type":"mireth","session_id":"{SESSION}"}}',
    "clear": f'{{"source":"clear","session_id":"{SESSION}"}}',
}
KIB, MIB = 1 << 10, 1 << 20
SUITE_FAILED = 101


class Program:
    """One measured program: how to run it and the exit status it should end with."""

    def __init__(self, argv, env, expected=0):
        self.argv = [str(word) for word in argv]
        self.env = env
        self.expected = expected
        self.seconds = []
        self.peak = []  # bytes

    def run(self):
        start = time.perf_counter()
        child = subprocess.Popen(self.argv, env=self.env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        if child.returncode != self.expected:
            # Once more, to show why; off the clock.
            again = subprocess.run(self.argv, env=self.env, stdin=subprocess.DEVNULL,
                                   capture_output=True, check=False)
            tail = (again.stdout + again.stderr)[-2000:].decode(errors="replace")
            raise RuntimeError(f"{' '.join(self.argv)} exited {child.returncode}, expected "
                               f"{self.expected}; run again it printed:\n{tail}")
        return elapsed, usage.ru_maxrss * KIB


def write_data(path, byte, size):
    chunk = bytes([byte]) * min(size, MIB)
    with open(path, "wb") as file:
        for _ in range(size // len(chunk)):
            file.write(chunk)


def compile_floors(into):
    floors = {}
    for name in ("four_runs", "capture"):
        floors[name] = into / name
        subprocess.run(["cc", "-O2", "-o", str(floors[name]), str(BENCH / "floors" / f"{name}.c")],
                       check=True)
    return floors


def prepare(work, quick):
    """Makes the programs to measure and the pairs (name, numerator, denominator, goal) to report,
    with the memory figures as (name, program, bytes captured or program to compare with, goal)."""
    floors = compile_floors(work)
    tmp = work / "tmp"
    payloads = work / "payloads"
    home = work / "home"
    for folder in (tmp, payloads, home / "zibery" / "phase33-test-clear"):
        folder.mkdir(parents=True)
    (home / "zibery" / "phase33-test-clear" / "ready").touch()
    for name, payload in PAYLOADS.items():
        (payloads / name).write_text(payload)

    # A runner for zib (valgrind) left set in the shell would skew every figure.
    base = {name: value for name, value in os.environ.items()
            if not (name.startswith("TEST_TARGET_") and name.endswith("_RUNNER"))}
    base["TMPDIR"] = str(tmp)
    suite_env = dict(base, TEST_BIN_EXE_zib=str(ZIB))

    programs = {
        "suite": Program([SUITE], suite_env),
        "four_runs": Program([floors["four_runs"], ZIB], base),
        "shell_loop": Program([BENCH / "shell-loop.sh", ZIB, payloads, home], base),
    }
    pairs = [("overhead: suite / four_runs C floor", "suite", "four_runs", 1.10),
             ("overhead: suite / shell loop", "suite", "shell_loop", None)]

    def flood_env(data_name, byte, size, mode=""):
        """The environment that points the suite at the flood fake, and the fake at its data."""
        data = work / data_name
        write_data(data, byte, size)
        return dict(base, TEST_BIN_EXE_zib=str(FLOOD), FLOOD_FILE=str(data), FLOOD_MODE=mode)

    sizes = [(KIB, "1 KiB", None), (MIB, "1 MiB", 1.25), (16 * MIB, "16 MiB", None)]
    if not quick:
        sizes.append((128 * MIB, "128 MiB", 1.15))
    for size, label, goal in sizes:
        env = flood_env(f"ascii-{size}", ord("a"), size)
        programs[f"check {label}"] = Program([SUITE, CLEAN_STARTUP], env)
        programs[f"floor {label}"] = Program(
            [floors["capture"], size + len(ENVELOPE) + 4 * KIB, FLOOD, "plugin-session-start"], env)
        pairs.append((f"capture {label}/stream: check / capture floor", f"check {label}",
                      f"floor {label}", goal))

    programs["check 16 MiB 0xFF"] = Program([SUITE, CLEAN_STARTUP], flood_env("ff", 0xFF, 16 * MIB))
    pairs.append(("invalid/ASCII 16 MiB: time", "check 16 MiB 0xFF", "check 16 MiB", 1.5))

    programs["check failing"] = Program([SUITE, CLEAN_STARTUP],
                                        flood_env("fail", ord("a"), 200 * MIB, "fail"), SUITE_FAILED)
    memory = [("invalid/ASCII 16 MiB: peak memory", "check 16 MiB 0xFF", "check 16 MiB", 1.15)]
    if not quick:
        memory.append(("peak memory / captured, passing 2 x 128 MiB", "check 128 MiB",
                       2 * 128 * MIB + len(ENVELOPE), 1.15))
    memory.append(("peak memory / captured, failing 200 MiB", "check failing", 200 * MIB, 1.15))
    return programs, pairs, memory


def measure(programs, runs):
    order = list(programs.values())
    for round_number in range(runs + 1):
        for program in order if round_number % 2 == 0 else reversed(order):
            seconds, peak = program.run()
            if round_number > 0:  # the first round only warms the caches
                program.seconds.append(seconds)
                program.peak.append(peak)


def milliseconds(values):
    return f"{statistics.median(values) * 1e3:.1f} ms"


def mebibytes(values):
    return f"{statistics.median(values) / MIB:.0f} MiB"


def report(programs, pairs, memory, runs):
    rows = []
    for name, top, bottom, goal in pairs:
        a, b = programs[top], programs[bottom]
        ratio = statistics.median(x / y for x, y in zip(a.seconds, b.seconds))
        rows.append((name, f"{ratio:.2f} ({milliseconds(a.seconds)} / {milliseconds(b.seconds)})",
                     ratio, goal))
    for name, top, bottom, goal in memory:
        a = programs[top]
        if isinstance(bottom, int):
            ratio = statistics.median(x / bottom for x in a.peak)
            shown = f"{ratio:.2f} ({mebibytes(a.peak)} / {bottom / MIB:.0f} MiB)"
        else:
            b = programs[bottom]
            ratio = statistics.median(x / y for x, y in zip(a.peak, b.peak))
            shown = f"{ratio:.2f} ({mebibytes(a.peak)} / {mebibytes(b.peak)})"
        rows.append((name, shown, ratio, goal))

    print(f"{runs} rounds, every program once per round, interleaved; medians of per-round ratios")
    header = ("figure", "measured", "goal", "met?")
    lines = [(name, shown, f"<= {goal:.2f}" if goal else "info",
              ("yes" if ratio <= goal else "NO") if goal else "-")
             for name, shown, ratio, goal in rows]
    widths = [max(len(line[i]) for line in lines + [header]) for i in range(4)]
    for line in [header] + lines:
        print(" | ".join(cell.ljust(width) for cell, width in zip(line, widths)).rstrip())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=11, help="rounds counted (default 11)")
    parser.add_argument("--quick", action="store_true", help="3 rounds, no 128 MiB figures")
    options = parser.parse_args()
    runs = 3 if options.quick else options.runs
    if runs < 1:
        parser.error("--runs must be at least 1")
    for needed in (SUITE, ZIB):
        if not needed.is_file():
            sys.exit(f"measure: {needed} is missing; build it first:\n"
                     f"  cmake --preset default && cmake --build --preset default")

    work = Path(tempfile.mkdtemp(prefix="zib-bench-"))
    try:
        programs, pairs, memory = prepare(work, options.quick)
        measure(programs, runs)
    except (RuntimeError, subprocess.CalledProcessError) as failure:
        print(f"measure: {failure}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    report(programs, pairs, memory, runs)
    return 0


if __name__ == "__main__":
    sys.exit(main())
