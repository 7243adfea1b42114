#!/usr/bin/env python3
"""Measures what the suite costs beyond the zib runs it makes, against floors that do the same
runs with only the work they need (bench/floors/, compiled here with cc -O2 -static, as is the C
writer bench/fakes/floods-both-streams.c: a program linked statically starts without loading
libraries, the least a program can cost to start).

overhead      the whole suite against the bundled zib / four_runs, the same four zib runs in C;
              and, for reference, / shell-loop.sh, the same four runs from dash; wall time, and
              CPU time for reference
capture       what capturing N bytes per stream adds to a run, at 1 MiB, 16 MiB and 128 MiB: the
              clean-startup check fed by the C writer at N bytes per stream, minus the same check
              at 0 bytes, / the same difference for capture, the C reader, fed by the same writer;
              wall time and CPU time (the reader's and the writer's, which waits for the reader)
              and, for reference, the same at 16 MiB fed by the shell writer
              bench/fakes/floods-both-streams.sh, whose own cost can hide the reader's
invalid/ASCII the clean-startup check with 16 MiB of 0xFF per stream / with 16 MiB of 'a':
              wall time and peak memory
peak memory   the check's peak resident memory / the bytes it captured: the passing 128 MiB run,
              and a failing check with 200 MiB on stderr (the writer exits 1 and answers nothing)
whole program the contract program against the bundled zib, every check and setting of it, in
              seconds against its goal; beside it, for reference, the four checks' program

Every measured program runs once per round, all of them in one sitting, in reverse order every
other round, after one round that is not counted; those that take a few milliseconds (the suite,
its floors, the check and the C reader at 0 and 1 MiB) run 5 times a round, in 5 passes over them,
and the round keeps the median of their 5 runs. A ratio of whole runs is taken within each round
and its median over the rounds reported, beside the medians of the absolute figures; a capture
figure is the median over the rounds of the difference N - 0, the check's over the floor's.
Beside each figure, the middle half of the values its median was taken from shows how noisy they
were. Wall time is perf_counter around the child; CPU time and peak memory come from wait4 (the
child and what it waited for). The bench reports and does not gate: it exits 0 when goals are
missed, and 1 only when a measured program failed.

Needs the suite, the contract program and zib of a build, by default build/default: cmake
--preset default && cmake --build --preset default.
Usage: bench/measure.py [--runs N] [--quick] [--build FOLDER]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

from figures import Figure, print_figures, quartiles

ROOT = Path(__file__).resolve().parent.parent
BENCH = ROOT / "bench"
SHELL_WRITER = BENCH / "fakes" / "floods-both-streams.sh"
CLEAN_STARTUP = "--gtest_filter=auto_pick_integration.emits_auto_pick_on_clean_startup"
# What the writers answer before their flood.
ENVELOPE = (
    b'{"hookSpecificOutput":{"hookEventName":"SessionStart","additionalContext":'
    b'"<qel-live-auto-pick>pick</qel-live-auto-pick>"}}\n'
)
SESSION = "00000000-0000-4000-8000-000000000000"
PAYLOADS = {
    "startup": f'{{"source":"startup","session_id":"{SESSION}"}}',
    "wrapper": f'{{"source":"startup","agent_type":"mireth","session_id":"{SESSION}"}}',
    "clear": f'{{"source":"clear","session_id":"{SESSION}"}}',
}
KIB, MIB = 1 << 10, 1 << 20
SUITE_FAILED = 101
# A program that takes a few milliseconds runs this many times per round, and the round keeps the
# median: the differences the capture figures take at 1 MiB are of a few milliseconds too.
SHORT_RUNS_PER_ROUND = 5


class Program:
    """One measured program: how to run it, the exit status it should end with and how many times
    a round runs it; then one figure per round of each kind."""

    def __init__(self, argv, env, expected=0, per_round=1, cwd=None):
        self.argv = [str(word) for word in argv]
        self.cwd = cwd
        self.env = env
        self.expected = expected
        self.per_round = per_round
        self.seconds = []
        self.cpu = []  # seconds
        self.peak = []  # bytes

    def run(self):
        start = time.perf_counter()
        child = subprocess.Popen(
            self.argv,
            env=self.env,
            cwd=self.cwd,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        if child.returncode != self.expected:
            # Once more, to show why; off the clock.
            again = subprocess.run(
                self.argv,
                env=self.env,
                cwd=self.cwd,
                stdin=subprocess.DEVNULL,
                capture_output=True,
                check=False,
            )
            tail = (again.stdout + again.stderr)[-2000:].decode(errors="replace")
            raise RuntimeError(
                f"{' '.join(self.argv)} exited {child.returncode}, expected "
                f"{self.expected}; run again it printed:\n{tail}"
            )
        return elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * KIB


def write_data(path, byte, size):
    chunk = bytes([byte]) * min(size, MIB)
    with open(path, "wb") as file:
        for _ in range(size // max(len(chunk), 1)):
            file.write(chunk)


def compile_c(into):
    programs = {}
    for name, source in (
        ("four_runs", "floors/four_runs.c"),
        ("capture", "floors/capture.c"),
        ("writer", "fakes/floods-both-streams.c"),
    ):
        programs[name] = into / name
        subprocess.run(
            ["cc", "-O2", "-static", "-o", str(programs[name]), str(BENCH / source)], check=True
        )
    return programs


def prepare(work, quick, suite, contract, zib):
    """Makes the programs to measure and what to report of them, in the order shown: the overhead
    and the other whole-run ratios as (name, numerator, denominator, goal), the capture figures as
    (name, check at N, check at 0, floor at N, floor at 0, wall goal, CPU goal), and the memory
    figures as (name, program, bytes captured or program to compare with, goal)."""
    compiled = compile_c(work)
    tmp = work / "tmp"
    payloads = work / "payloads"
    home = work / "home"
    for folder in (tmp, payloads, home / "zibery" / "phase33-test-clear"):
        folder.mkdir(parents=True)
    (home / "zibery" / "phase33-test-clear" / "ready").touch()
    for name, payload in PAYLOADS.items():
        (payloads / name).write_text(payload)

    # A runner for zib (valgrind) left set in the shell would skew every figure.
    base = {
        name: value
        for name, value in os.environ.items()
        if not (name.startswith("TEST_TARGET_") and name.endswith("_RUNNER"))
    }
    base["TMPDIR"] = str(tmp)
    suite_env = dict(base, TEST_BIN_EXE_zib=str(zib))

    short = SHORT_RUNS_PER_ROUND
    programs = {
        "suite": Program([suite], suite_env, per_round=short),
        "four_runs": Program([compiled["four_runs"], zib], base, per_round=short),
        "shell_loop": Program(
            [BENCH / "shell-loop.sh", zib, payloads, home], base, per_round=short
        ),
    }
    # Its checks run zib in the working folder, as a project's: one of the bench's own.
    project = work / "project"
    project.mkdir()
    programs["contract"] = Program([contract], suite_env, cwd=project)
    whole = [
        ("whole program: contract checks, bundled zib", "contract", 2.0),
        ("whole program: the four checks, bundled zib", "suite", None),
    ]
    overhead = [
        ("overhead: suite / four_runs C floor", "suite", "four_runs", 1.05),
        ("overhead: suite / shell loop", "suite", "shell_loop", None),
    ]
    captures = []

    def writer_env(size, byte=ord("a"), mode=""):
        """The environment that points the suite at the C writer, and the writer at its flood."""
        return dict(
            base,
            TEST_BIN_EXE_zib=str(compiled["writer"]),
            FLOOD_BYTES=str(size),
            FLOOD_BYTE=str(byte),
            FLOOD_MODE=mode,
        )

    def shell_writer_env(size):
        data = work / f"flood-{size}"
        write_data(data, ord("a"), size)
        return dict(base, TEST_BIN_EXE_zib=str(SHELL_WRITER), FLOOD_FILE=str(data), FLOOD_MODE="")

    def check_and_floor(label, size, env, writer, per_round=1):
        programs[f"check {label}"] = Program([suite, CLEAN_STARTUP], env, per_round=per_round)
        room = size + len(ENVELOPE) + 4 * KIB
        programs[f"floor {label}"] = Program(
            [compiled["capture"], room, writer, "plugin-session-start"], env, per_round=per_round
        )

    check_and_floor("0", 0, writer_env(0), compiled["writer"], short)
    sizes = [(MIB, "1 MiB"), (16 * MIB, "16 MiB")] + ([] if quick else [(128 * MIB, "128 MiB")])
    for size, label in sizes:
        check_and_floor(
            label, size, writer_env(size), compiled["writer"], short if size == MIB else 1
        )
        captures.append(
            Capture(
                f"capture {label}/stream beyond an empty run: check / floor",
                f"check {label}",
                "check 0",
                f"floor {label}",
                "floor 0",
                1.25,
                1.25,
            )
        )
    check_and_floor("0 shell", 0, shell_writer_env(0), SHELL_WRITER)
    check_and_floor("16 MiB shell", 16 * MIB, shell_writer_env(16 * MIB), SHELL_WRITER)
    captures.append(
        Capture(
            "the same, 16 MiB, fed by the shell writer",
            "check 16 MiB shell",
            "check 0 shell",
            "floor 16 MiB shell",
            "floor 0 shell",
            None,
            None,
        )
    )

    programs["check 16 MiB 0xFF"] = Program([suite, CLEAN_STARTUP], writer_env(16 * MIB, 0xFF))
    ratios = [("invalid/ASCII 16 MiB: time", "check 16 MiB 0xFF", "check 16 MiB", 1.5)]

    programs["check failing"] = Program(
        [suite, CLEAN_STARTUP], writer_env(200 * MIB, mode="fail"), SUITE_FAILED
    )
    memory = [("invalid/ASCII 16 MiB: peak memory", "check 16 MiB 0xFF", "check 16 MiB", 1.15)]
    if not quick:
        memory.append(
            (
                "peak memory / captured, passing 2 x 128 MiB",
                "check 128 MiB",
                2 * 128 * MIB + len(ENVELOPE),
                1.15,
            )
        )
    memory.append(("peak memory / captured, failing 200 MiB", "check failing", 200 * MIB, 1.15))
    return programs, overhead, captures, ratios, memory, whole


def measure(programs, runs):
    """Runs the rounds; each program gets, per round, the median of its runs in that round."""
    order = [
        program
        for repetition in range(max(p.per_round for p in programs.values()))
        for program in programs.values()
        if program.per_round > repetition
    ]
    for round_number in range(runs + 1):
        taken = {program: [] for program in programs.values()}
        for program in order if round_number % 2 == 0 else reversed(order):
            taken[program].append(program.run())
        if round_number == 0:
            continue  # the first round only warms the caches
        for program, figures in taken.items():
            seconds, cpu, peak = zip(*figures)
            program.seconds.append(statistics.median(seconds))
            program.cpu.append(statistics.median(cpu))
            program.peak.append(statistics.median(peak))


def milliseconds(seconds):
    return f"{seconds * 1e3:.1f} ms"


def mebibytes(values):
    return f"{statistics.median(values) / MIB:.0f} MiB"


@dataclass
class Capture:
    """A capture figure: the check's cost beyond its empty run, over the floor's beyond its own,
    by the names of the four programs; a goal each for wall time and CPU (None: information)."""

    name: str
    check: str
    check_empty: str
    floor: str
    floor_empty: str
    wall_goal: float | None
    cpu_goal: float | None


def ratio_row(name, tops, bottoms, goal, shown):
    ratios = [x / y for x, y in zip(tops, bottoms)]
    ratio = statistics.median(ratios)
    return Figure(
        name,
        f"{ratio:.2f} ({shown(statistics.median(tops))} / {shown(statistics.median(bottoms))})",
        quartiles(ratios, lambda value: f"{value:.2f}"),
        ratio,
        goal,
    )


def whole_run_rows(programs, ratios, with_cpu=False):
    rows = []
    for name, top, bottom, goal in ratios:
        a, b = programs[top], programs[bottom]
        rows.append(ratio_row(name, a.seconds, b.seconds, goal, milliseconds))
        if with_cpu:
            rows.append(ratio_row(f"{name}, CPU", a.cpu, b.cpu, None, milliseconds))
    return rows


def capture_rows(programs, captures):
    """The medians of the per-round differences N - 0, the check's over the floor's; the spread
    shown is that of the differences."""
    rows = []
    for capture in captures:
        for kind, goal in (("seconds", capture.wall_goal), ("cpu", capture.cpu_goal)):

            def beyond(program, empty):
                return [
                    x - y
                    for x, y in zip(
                        getattr(programs[program], kind), getattr(programs[empty], kind)
                    )
                ]

            tops = beyond(capture.check, capture.check_empty)
            bottoms = beyond(capture.floor, capture.floor_empty)
            top, bottom = statistics.median(tops), statistics.median(bottoms)
            ratio = top / bottom
            label = f"{capture.name}, {'wall' if kind == 'seconds' else 'CPU'}"
            spread = (
                f"{quartiles(tops, lambda value: f'{value * 1e3:+.1f}')} / "
                f"{quartiles(bottoms, lambda value: f'{value * 1e3:+.1f}')} ms"
            )
            rows.append(
                Figure(
                    label,
                    f"{ratio:.2f} ({top * 1e3:+.1f} ms / {bottom * 1e3:+.1f} ms)",
                    spread,
                    ratio,
                    goal,
                )
            )
    return rows


def memory_rows(programs, memory):
    rows = []
    for name, top, bottom, goal in memory:
        a = programs[top]
        if isinstance(bottom, int):
            ratios = [x / bottom for x in a.peak]
            shown = f"({mebibytes(a.peak)} / {bottom / MIB:.0f} MiB)"
        else:
            b = programs[bottom]
            ratios = [x / y for x, y in zip(a.peak, b.peak)]
            shown = f"({mebibytes(a.peak)} / {mebibytes(b.peak)})"
        ratio = statistics.median(ratios)
        rows.append(
            Figure(
                name,
                f"{ratio:.2f} {shown}",
                quartiles(ratios, lambda value: f"{value:.2f}"),
                ratio,
                goal,
            )
        )
    return rows


def whole_program_rows(programs, whole):
    """Absolute times, in seconds: a goal of the whole program's run, not a ratio."""
    rows = []
    for name, program, goal in whole:
        seconds = programs[program].seconds
        median = statistics.median(seconds)
        rows.append(
            Figure(
                f"{name} (s)",
                f"{median:.3f} s",
                quartiles(seconds, lambda value: f"{value:.3f}"),
                median,
                goal,
            )
        )
    return rows


def report(rows, runs):
    print(
        f"{runs} rounds, interleaved, the short programs {SHORT_RUNS_PER_ROUND} times a round; "
        "medians over the rounds, and the middle half of the rounds' values as their spread"
    )
    print_figures(rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=21, help="rounds counted (default 21)")
    parser.add_argument("--quick", action="store_true", help="3 rounds, no 128 MiB figures")
    parser.add_argument(
        "--build",
        type=Path,
        default=ROOT / "build" / "default",
        help="the build whose suite and zib to measure (default build/default)",
    )
    options = parser.parse_args()
    runs = 3 if options.quick else options.runs
    if runs < 1:
        parser.error("--runs must be at least 1")
    bin_folder = options.build.resolve() / "bin"
    suite, contract = bin_folder / "auto_pick_integration", bin_folder / "hook_contract"
    zib = bin_folder / "zib"
    for needed in (suite, contract, zib):
        if not needed.is_file():
            sys.exit(
                f"measure: {needed} is missing; build it first:\n"
                f"  cmake --preset default && cmake --build --preset default"
            )

    work = Path(tempfile.mkdtemp(prefix="zib-bench-"))
    try:
        programs, overhead, captures, ratios, memory, whole = prepare(
            work, options.quick, suite, contract, zib
        )
        measure(programs, runs)
    except (RuntimeError, subprocess.CalledProcessError) as failure:
        print(f"measure: {failure}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    report(
        whole_program_rows(programs, whole)
        + whole_run_rows(programs, overhead, with_cpu=True)
        + capture_rows(programs, captures)
        + whole_run_rows(programs, ratios)
        + memory_rows(programs, memory),
        runs,
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
