#!/usr/bin/env python3
"""Measures what the suite costs beyond the zib runs it makes, side by side in one run.

overhead: the whole suite against the bundled zib, against the same four zib runs from a bare
          shell loop (four-runs.sh).
capture:  the clean-startup test against a fake that writes its envelope and then 128 MiB to
          each stream, against that fake alone writing to /dev/null; and the suite's peak
          resident memory against the bytes it captured.

Two references put the capture figure in context: the same bytes through a pipe to cat, kept
nowhere (what moving them costs), and the first touch of as much fresh memory as the capture
keeps (what keeping them costs on this machine).

Prints medians over --runs runs of each, all measured in turn so that all see the same machine.
Usage: bench/measure.py [--runs N]
"""
import argparse
import mmap
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BIN = ROOT / "build" / "default" / "bin"
SUITE = BIN / "auto_pick_integration"
ZIB = BIN / "zib"
FLOOD = ROOT / "bench" / "fakes" / "floods-both-streams.sh"
FLOOD_BYTES = 128 << 20
GOALS = {"overhead": 1.25, "capture": 1.5, "memory": 2.5}


def timed(argv, env=None, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL):
    """Runs argv to completion; returns (wall seconds, peak RSS in bytes of it and its children)."""
    start = time.perf_counter()
    process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit(f"measure: {argv[0]} failed with {process.returncode}")
    return elapsed, usage.ru_maxrss * 1024


def first_touch_seconds(size):
    """Time to bring `size` bytes of fresh anonymous memory in, as the capture buffers do."""
    start = time.perf_counter()
    memory = mmap.mmap(-1, size, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
    memory.madvise(mmap.MADV_HUGEPAGE)
    for page in range(0, size, mmap.PAGESIZE):
        memory[page] = 1
    memory.close()
    return time.perf_counter() - start


def build():
    subprocess.run(["cmake", "--preset", "default"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "default"], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=21)
    runs = parser.parse_args().runs
    build()

    suite_env = dict(os.environ, TEST_BIN_EXE_zib=str(ZIB))
    flood_env = dict(os.environ, TEST_BIN_EXE_zib=str(FLOOD), FLOOD_BYTES=str(FLOOD_BYTES))
    startup_only = "--gtest_filter=auto_pick_integration.emits_auto_pick_on_clean_startup"
    samples = {name: [] for name in ("suite", "loop", "capture", "fake", "rss", "pipe", "touch")}
    for _ in range(runs):
        samples["suite"].append(timed([str(SUITE)], suite_env)[0])
        samples["loop"].append(timed([str(ROOT / "bench" / "four-runs.sh"), str(ZIB)])[0])
        seconds, rss = timed([str(SUITE), startup_only], flood_env)
        samples["capture"].append(seconds)
        samples["rss"].append(rss)
        samples["fake"].append(timed([str(FLOOD)], flood_env, stderr=subprocess.DEVNULL)[0])
        samples["pipe"].append(timed(["sh", "-c", f"'{FLOOD}' 2>&1 | cat >/dev/null"], flood_env)[0])
        samples["touch"].append(first_touch_seconds(2 * FLOOD_BYTES))

    median = {name: statistics.median(values) for name, values in samples.items()}
    captured = 2 * FLOOD_BYTES
    ratios = {
        "overhead": median["suite"] / median["loop"],
        "capture": median["capture"] / median["fake"],
        "memory": max(samples["rss"]) / captured,
    }
    print(f"runs: {runs} each, medians")
    print(f"overhead: suite {median['suite'] * 1e3:.1f} ms, shell loop {median['loop'] * 1e3:.1f} ms, "
          f"ratio {ratios['overhead']:.2f} (goal <= {GOALS['overhead']})")
    print(f"capture:  suite {median['capture'] * 1e3:.1f} ms, fake alone {median['fake'] * 1e3:.1f} ms, "
          f"ratio {ratios['capture']:.2f} (goal <= {GOALS['capture']})")
    print(f"          for reference: through a pipe to cat {median['pipe'] * 1e3:.1f} ms "
          f"(ratio {median['pipe'] / median['fake']:.2f}), first touch of "
          f"{(2 * FLOOD_BYTES) >> 20} MiB {median['touch'] * 1e3:.1f} ms")
    print(f"memory:   peak RSS {max(samples['rss']) / (1 << 20):.0f} MiB for {captured >> 20} MiB captured, "
          f"ratio {ratios['memory']:.2f} (goal <= {GOALS['memory']})")
    missed = [name for name, ratio in ratios.items() if ratio > GOALS[name]]
    if missed:
        print("missed: " + ", ".join(missed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
