"""The command line check-zib and check-host share, and telling whether a path names a zib that
can be run."""

import math
import os
import shutil
import sys
from dataclasses import dataclass
from pathlib import Path

from .errors import UsageError

BINARY_MAGIC = (b"\x7fELF", b"\xcf\xfa\xed\xfe", b"\xce\xfa\xed\xfe", b"\xca\xfe\xba\xbe", b"MZ")


@dataclass
class CommandLine:
    zib: str | None  # as named; None: the bundled reference zib
    timeout: float  # seconds, the most one check may take
    suite_options: list[str]  # the words after --, for the check programs


def usage_line(doc):
    """The line of a command's help that shows how to call it."""
    return next(line for line in doc.splitlines() if line.startswith("usage:"))


def parse_command_line(argv, doc, default_timeout, suite_options_allowed):
    """`[--timeout SECONDS] [path/to/zib] [-- SUITE OPTIONS...]`, as both scripts take it:
    -h/--help prints `doc` and exits."""
    suite_options = []
    if suite_options_allowed and "--" in argv:
        split = argv.index("--")
        argv, suite_options = argv[:split], argv[split + 1 :]
    zib, timeout = None, default_timeout
    words = iter(argv)
    for word in words:
        if word in ("-h", "--help"):
            print(doc.strip())
            sys.exit(0)
        if word == "--timeout" or word.startswith("--timeout="):
            value = word.partition("=")[2] if "=" in word else next(words, "")
            try:
                timeout = float(value)
            except ValueError:
                timeout = 0
            # nan compares false with everything, and inf would be no limit at all.
            if not math.isfinite(timeout) or timeout <= 0:
                raise UsageError(f"--timeout takes a number of seconds above 0, not {value!r}")
        elif word.startswith("-"):
            hint = " (options for the suite go after --)" if suite_options_allowed else ""
            raise UsageError(f"unknown option {word}{hint}")
        elif zib is None:
            zib = word
        else:
            raise UsageError(f"one zib at a time: {zib} and {word}")
    return CommandLine(zib, timeout, suite_options)


def check_zib_path(name, on_path=False):
    """The absolute path of a zib that can be run, or a UsageError that says how to fix it. With
    `on_path`, a name without a folder is a program found on PATH, as a shell finds it."""
    if on_path and os.sep not in name and "/" not in name:
        found = shutil.which(name)
        if found is None:
            here = f", such as ./{name}" if Path(name).is_file() else ""
            raise UsageError(
                f"{name}: no such program on PATH; name a built zib (a path, "
                f"relative or absolute, or a program on PATH){here}"
            )
        return Path(found).resolve()
    path = Path(name)
    if not path.exists():
        raise UsageError(f"{name}: no such file; name a built zib (a path, relative or absolute)")
    if path.is_dir():
        raise UsageError(f"{name} is a folder; name the zib executable inside it")
    if not path.is_file():
        raise UsageError(f"{name} is not a regular file; name the zib executable itself")
    if not os.access(path, os.X_OK):
        raise UsageError(f"{name} is not executable; make it so with: chmod +x {name}")
    with open(path, "rb") as file:
        start = file.read(4)
    if not start.startswith(b"#!") and not start.startswith(BINARY_MAGIC):
        raise UsageError(
            f"{name} is neither a program nor a script with a #! line; "
            "add one, such as #!/bin/sh, as its first line"
        )
    return path.resolve()
