"""What check-zib and check-host share: telling whether a path names a zib that can be run, and
removing what a run made, whatever zib left in it."""
import math
import os
import shutil
import stat
import sys
from pathlib import Path

BINARY_MAGIC = (b"\x7fELF", b"\xcf\xfa\xed\xfe", b"\xce\xfa\xed\xfe", b"\xca\xfe\xba\xbe", b"MZ")


class UsageError(Exception):
    pass


def usage_line(doc):
    """The line of a command's help that shows how to call it."""
    return next(line for line in doc.splitlines() if line.startswith("usage:"))


def parse_command_line(argv, doc, default_timeout, suite_options_allowed):
    """`[--timeout SECONDS] [path/to/zib] [-- SUITE OPTIONS...]`, as both scripts take it:
    returns (zib path or None, time limit, suite options). -h/--help prints `doc` and exits."""
    suite_options = []
    if suite_options_allowed and "--" in argv:
        split = argv.index("--")
        argv, suite_options = argv[:split], argv[split + 1:]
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
    return zib, timeout, suite_options


def check_zib_path(name, on_path=False):
    """The absolute path of a zib that can be run, or a UsageError that says how to fix it. With
    `on_path`, a name without a folder is a program found on PATH, as a shell finds it."""
    if on_path and os.sep not in name and "/" not in name:
        found = shutil.which(name)
        if found is None:
            here = f", such as ./{name}" if Path(name).is_file() else ""
            raise UsageError(f"{name}: no such program on PATH; name a built zib (a path, "
                             f"relative or absolute, or a program on PATH){here}")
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
        raise UsageError(f"{name} is neither a program nor a script with a #! line; "
                         "add one, such as #!/bin/sh, as its first line")
    return path.resolve()


def remove_tree(top):
    """Removes `top` and everything under it, as far as it can: this user's folders get their
    owner's permissions back first, symbolic links are removed and never followed, and nothing
    on another file system mounted inside is touched."""
    top = Path(top)
    try:
        device = top.lstat().st_dev
    except FileNotFoundError:
        return
    _remove_entry(top, device)


def _remove_entry(path, device):
    try:
        status = path.lstat()
    except FileNotFoundError:
        return
    if not stat.S_ISDIR(status.st_mode):
        _ignore_errors(path.unlink)
        return
    if status.st_dev != device or os.path.ismount(path):
        return  # a mount: not ours to empty, and the folder it sits on cannot go either
    if status.st_uid == os.geteuid() and (status.st_mode & 0o700) != 0o700:
        _ignore_errors(os.chmod, path, stat.S_IMODE(status.st_mode) | 0o700)
    try:
        children = list(path.iterdir())
    except OSError:
        children = []
    for child in children:
        _remove_entry(child, device)
    _ignore_errors(path.rmdir)


def _ignore_errors(function, *arguments):
    try:
        function(*arguments)
    except OSError:
        pass
