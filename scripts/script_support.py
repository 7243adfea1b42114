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


def os_error_line(program, error):
    """The one line that ends a script on an error of the system: what failed, and on what."""
    what = error.strerror or str(error)
    named = [str(name) for name in (error.filename, error.filename2) if name is not None]
    return f"{program}: {what}" + (f" ({', '.join(named)})" if named else "")


def remove_tree(top):
    """Removes `top` and everything under it, as far as it can: this user's folders get their
    owner's permissions back first, symbolic links are removed and never followed, and nothing
    on another file system mounted inside is touched. Any depth: it walks the tree without
    recursion, two descriptors at a time, each folder opened from the one above it, and comes
    back up by ".." only to the folder it left."""
    top = Path(top)
    try:
        status = top.lstat()
    except OSError:
        return
    if not stat.S_ISDIR(status.st_mode):
        _ignore_errors(top.unlink)
        return
    folder = _open_folder(str(top), None, status.st_dev)
    if folder is None:
        return
    try:
        _empty(folder, status.st_dev)
    finally:
        os.close(folder)
    _ignore_errors(os.rmdir, top)


def _open_folder(name, parent, device):
    """The folder `name` (in the open folder `parent`, or a path) opened, its permissions given
    back to its owner first; None for what is no folder of this file system or cannot be opened."""
    try:
        status = os.lstat(name, dir_fd=parent)
        if not stat.S_ISDIR(status.st_mode) or status.st_dev != device:
            return None  # a mount: not ours to empty, and the folder it sits on cannot go either
        if status.st_uid == os.geteuid() and (status.st_mode & 0o700) != 0o700:
            _ignore_errors(os.chmod, name, stat.S_IMODE(status.st_mode) | 0o700, dir_fd=parent)
        opened = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=parent)
    except OSError:
        return None
    if (os.fstat(opened).st_ino, os.fstat(opened).st_dev) != (status.st_ino, status.st_dev):
        os.close(opened)
        return None
    return opened


def _first_folder_left(folder, given_up):
    """Removes every entry of the open folder that is no folder, and names one folder in it that
    is not in `given_up`, or None."""
    found = None
    try:
        with os.scandir(folder) as entries:
            for entry in entries:
                try:
                    is_folder = entry.is_dir(follow_symlinks=False)
                except OSError:
                    is_folder = False
                if not is_folder:
                    _ignore_errors(os.unlink, entry.name, dir_fd=folder)
                elif found is None and entry.name not in given_up:
                    found = entry.name
    except OSError:
        return None
    return found


def _empty(folder, device):
    """Empties the open folder `folder` as far as it can; leaves it open."""
    top = folder
    # Per folder gone into: the one above (st_dev, st_ino), this one's name in it, and the names
    # of the folders in the one above that were given up on.
    above = []
    given_up = set()
    while True:
        name = _first_folder_left(folder, given_up)
        if name is not None:
            inner = _open_folder(name, folder, device)
            if inner is None:
                given_up.add(name)
                continue
            here = os.fstat(folder)
            above.append(((here.st_dev, here.st_ino), name, given_up))
            if folder != top:
                os.close(folder)
            folder, given_up = inner, set()
            continue
        if not above:
            return
        (identity, name, given_up) = above.pop()
        try:
            parent = os.open("..", os.O_RDONLY | os.O_DIRECTORY, dir_fd=folder)
        except OSError:
            parent = None
        os.close(folder)
        if parent is None:
            return
        status = os.fstat(parent)
        if (status.st_dev, status.st_ino) != identity:
            os.close(parent)  # moved meanwhile: what is left stays
            return
        if not above:
            os.close(parent)
            folder = top
        else:
            folder = parent
        try:
            os.rmdir(name, dir_fd=folder)
        except OSError:
            given_up.add(name)


def _ignore_errors(function, *arguments, **options):
    try:
        function(*arguments, **options)
    except OSError:
        pass
