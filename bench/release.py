#!/usr/bin/env python3
"""Measures what the released checker costs a user, against its goals:

archive          the size of each platform's archive (build/release/dist), at most 10 MB
unpacked to      the linux-x86_64 archive unpacked into a fresh folder, then its zib-auto-pick
summary          against the bundled zib until it exits: from the unpacked archive to the summary
                 line, at most 3 s; beside it, for reference, the unpacking alone
runner cost      zib-auto-pick against the bundled zib / the two check programs it runs, run
                 directly one after the other on the same zib (the programs' own time), wall
                 time: at most 1.10, the runner's cost beyond them at most 10%; as it runs by
                 default (checks side by side) and with -j 1 (one at a time, as the programs
                 run directly), and for reference the CPU time of each
check-zib cost   the same for scripts/check-zib against the bundled zib, its build up to date
                 (a second run): at most 1.10

Each round runs every program once, in reverse order every other round, after one round that is
not counted; medians over the rounds, and the middle half of the rounds' values as their spread.
Wall time is perf_counter around the child. The bench reports and does not gate: it exits 0 when
goals are missed, and 1 only when a measured program failed or is missing.

Needs the archives (scripts/release) and the default build's zib (cmake --build --preset default
--target zib), and check-zib's build for its figure (scripts/check-zib, once).
Usage: bench/release.py [--runs N]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time
from pathlib import Path

from figures import Figure, print_figures, quartiles

ROOT = Path(__file__).resolve().parent.parent
DIST = ROOT / "build" / "release" / "dist"
ZIB = ROOT / "build" / "default" / "bin" / "zib"
MB = 1000 * 1000


def timed(argv, env, cwd=None):
    """Wall time and CPU time (the program's and its children's) of one run that must pass."""
    argv = [str(word) for word in argv]
    start = time.perf_counter()
    child = subprocess.Popen(
        argv,
        env=env,
        cwd=cwd,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        again = subprocess.run(
            argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, check=False
        )
        tail = (again.stdout + again.stderr)[-2000:].decode(errors="replace")
        raise RuntimeError(f"{' '.join(argv)} exited {os.waitstatus_to_exitcode(status)}:\n{tail}")
    return elapsed, usage.ru_utime + usage.ru_stime


def seconds(value):
    return f"{value:.3f} s"


def archive_rows():
    rows = []
    for archive in sorted(DIST.glob("zib-auto-pick-*")):
        if archive.suffix in (".gz", ".zip"):
            size = archive.stat().st_size
            rows.append(
                Figure(f"archive: {archive.name} (MB)", f"{size / MB:.2f} MB", "-", size / MB, 10.0)
            )
    return rows


def measure(work, runs):
    archive = next(iter(sorted(DIST.glob("zib-auto-pick-*-linux-x86_64.tar.gz"))), None)
    if archive is None or not ZIB.is_file():
        raise RuntimeError(
            f"needs {DIST}/zib-auto-pick-*-linux-x86_64.tar.gz (scripts/release) "
            f"and {ZIB} (cmake --build --preset default --target zib)"
        )
    top = archive.name.removesuffix(".tar.gz")
    tmp = work / "tmp"
    project = work / "project"
    for folder in (tmp, project):
        folder.mkdir()
    env = dict(os.environ, TMPDIR=str(tmp))
    env = {
        name: value
        for name, value in env.items()
        if not (name.startswith("TEST_TARGET_") and name.endswith("_RUNNER"))
        and not name.startswith("GTEST_")
    }
    direct_env = dict(env, TEST_BIN_EXE_zib=str(ZIB))
    unpacked = work / "unpacked"
    with tarfile.open(archive) as tar:
        tar.extractall(unpacked)
    folder = unpacked / top
    kinds = ("unpack", "runner", "runner -j 1", "programs", "check-zib")
    figures = {name: [] for name in kinds}
    cpu = {name: [] for name in kinds}
    has_check_zib = (ROOT / "build" / "check-zib").is_dir()

    def one_round():
        fresh = Path(tempfile.mkdtemp(dir=work))
        taken = {}
        taken["unpack"] = timed(["tar", "-xzf", archive], env, cwd=fresh)
        # The runner of the fresh folder: what a user's first check after unpacking costs.
        taken["runner"] = timed([fresh / top / "zib-auto-pick", ZIB], env, cwd=project)
        # One check at a time, as the programs run directly: the runner's own cost.
        taken["runner -j 1"] = timed([folder / "zib-auto-pick", "-j", "1", ZIB], env, cwd=project)
        first = timed([folder / "auto_pick_integration"], direct_env, cwd=project)
        second = timed([folder / "hook_contract"], direct_env, cwd=project)
        taken["programs"] = (first[0] + second[0], first[1] + second[1])
        if has_check_zib:
            taken["check-zib"] = timed(
                [ROOT / "scripts" / "check-zib", "--no-install", ZIB], env, cwd=project
            )
        shutil.rmtree(fresh)
        return taken

    for number in range(runs + 1):
        taken = one_round()
        if number == 0:
            continue  # warms the caches
        for name, (wall, cpu_time) in taken.items():
            figures[name].append(wall)
            cpu[name].append(cpu_time)
    rows = []
    to_summary = [u + r for u, r in zip(figures["unpack"], figures["runner"])]
    rows.append(
        Figure(
            "from the unpacked archive to the summary line (s)",
            seconds(statistics.median(figures["runner"])),
            quartiles(figures["runner"], seconds),
            statistics.median(figures["runner"]),
            3.0,
        )
    )
    rows.append(
        Figure(
            "the same, with the unpacking (s)",
            seconds(statistics.median(to_summary)),
            quartiles(to_summary, seconds),
            statistics.median(to_summary),
            None,
        )
    )
    labels = {
        "runner": "zib-auto-pick (side by side)",
        "runner -j 1": "zib-auto-pick -j 1",
        "check-zib": "check-zib (built)",
    }
    for name, label in labels.items():
        for kind, values in (("wall", figures), ("CPU", cpu)):
            if not values[name]:
                continue
            ratios = [x / y for x, y in zip(values[name], values["programs"])]
            rows.append(
                Figure(
                    f"cost: {label} / the check programs run directly, {kind}",
                    f"{statistics.median(ratios):.2f} "
                    f"({seconds(statistics.median(values[name]))} / "
                    f"{seconds(statistics.median(values['programs']))})",
                    quartiles(ratios, lambda value: f"{value:.2f}"),
                    statistics.median(ratios),
                    1.10 if kind == "wall" else None,
                )
            )
    return rows


def report(rows, runs):
    print(
        f"{runs} rounds; medians over the rounds, and the middle half of the rounds' values as "
        "their spread"
    )
    print_figures(rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=11, help="rounds counted (default 11)")
    options = parser.parse_args()
    if options.runs < 1:
        parser.error("--runs must be at least 1")
    work = Path(tempfile.mkdtemp(prefix="zib-bench-release-"))
    try:
        rows = archive_rows() + measure(work, options.runs)
    except (RuntimeError, OSError) as failure:
        print(f"release.py: {failure}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    report(rows, options.runs)
    return 0


if __name__ == "__main__":
    sys.exit(main())
