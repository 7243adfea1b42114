"""What check-zib and check-host share: telling whether a path names a zib that can be run."""
import os
from pathlib import Path

BINARY_MAGIC = (b"\x7fELF", b"\xcf\xfa\xed\xfe", b"\xce\xfa\xed\xfe", b"\xca\xfe\xba\xbe", b"MZ")


class UsageError(Exception):
    pass


def check_zib_path(name):
    """The absolute path of a zib that can be run, or a UsageError that says how to fix it."""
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
